#pragma once

// The stop request of the commands that run until stopped lives with the other system calls.
#include "platform/stop_signals.hpp"
