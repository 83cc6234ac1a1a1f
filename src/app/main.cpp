// SPDX-License-Identifier: GPL-3.0-or-later
// Tessivo: a desktop tool for commissioning and testing Modbus TCP and RTU equipment.
#include "ui/application.hpp"

int main(int argc, char** argv) {
  return RunTessivo(argc, argv);
}
