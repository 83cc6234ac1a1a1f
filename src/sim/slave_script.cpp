// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/slave_script.hpp"

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/register_bank.hpp"
#include "model/value_decoding.hpp"
#include "platform/atomic_file.hpp"
#include "text/language.hpp"

// Lua reports errors with longjmp: the functions the script calls check all their arguments
// (which may jump) before any object with a destructor exists, and raise their own errors only
// after such objects are gone.

namespace sim {

namespace {

using Steady = std::chrono::steady_clock;

const char* const kLuaTables[] = {"coils", "discrete", "input", "holding", nullptr};
// Index 0 is the input table; GetTyped and SetTyped take any other result as holding.
const char* const kLuaRegisterTables[] = {"input", "holding", nullptr};
// The last four names are aliases of the first four in the same order. CheckOrder takes the index
// modulo 4, so "LITTLE_ENDIAN" (5) and "DCBA" (1) both give 1, which is cast straight to
// Modbus::ByteOrder.
const char* const kLuaOrders[] = {"ABCD",
                                  "DCBA",
                                  "BADC",
                                  "CDAB",
                                  "BIG_ENDIAN",
                                  "LITTLE_ENDIAN",
                                  "BIG_ENDIAN_SWAP",
                                  "LITTLE_ENDIAN_SWAP",
                                  nullptr};

enum class Typed { INT16, UINT16, INT32, UINT32, INT64, UINT64, FLOAT32, FLOAT64 };
struct TypedInfo {
  const char* name;
  int registers;
  bool isFloat;
  bool isSigned;
};
// OpenSandbox binds an index into this table to each typed function. The float rows leave isSigned
// false because isFloat is tested before it.
constexpr TypedInfo kTyped[] = {{"int16", 1, false, true},   {"uint16", 1, false, false},
                                {"int32", 2, false, true},   {"uint32", 2, false, false},
                                {"int64", 4, false, true},   {"uint64", 4, false, false},
                                {"float32", 2, true, false}, {"float64", 4, true, false}};

}  // namespace

// Lua holds this object's address both as the allocator's user data and in the extra space, so a
// State must stay where it was allocated. LoadText swaps the unique_ptrs that own it and leaves
// the object itself in place.
struct SlaveScript::State {
  struct Handler {
    int unit;  // -1: every unit
    int table;
    // 32 bits, since a count of 65536 (a whole table) and the sum address + count do not fit in
    // 16.
    uint32_t address, count;
    // Registry reference that keeps the Lua function from being collected. Handlers have no
    // removal call, so theirs last until the state is closed.
    int ref;
  };
  struct Timer {
    int id;
    // In the script's own time, milliseconds since startMs; RunTimers adds startMs back for its
    // caller.
    int64_t due;
    int64_t period;  // 0: once
    int ref;
  };

  SlaveScript* owner = nullptr;
  lua_State* L = nullptr;
  size_t used = 0;
  size_t limit = 0;
  Steady::time_point deadline;
  bool expired = false;
  int64_t startMs = 0;
  std::vector<Handler> onWrite, onRead;
  std::vector<Timer> timers;
  // Ids are not reused within a state, so cancelling a timer that is already gone cannot hit a
  // newer one.
  int nextTimer = 1;

  // lua_close frees its blocks through Allocate, which still updates used. That works because the
  // members outlive the destructor's body.
  ~State() {
    if (L) lua_close(L);
  }
};

namespace {

using State = SlaveScript::State;

// Lua copies the main thread's extra space into each new coroutine, so this finds the same State
// whichever thread L is.
State* StateOf(lua_State* L) {
  return *static_cast<State**>(lua_getextraspace(L));
}

// Lua's allocator, which keeps used at the total of the live blocks. Growing a block from 100 to
// 300 bytes adds 200 and is refused if that would pass the limit. On a null result Lua collects
// garbage and tries again before it raises a memory error.
void* Allocate(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* s = static_cast<State*>(ud);
  // For a new block Lua passes a type tag in osize, not a size, so it must not be subtracted from
  // used.
  const size_t old = ptr ? osize : 0;
  if (nsize == 0) {
    s->used -= old;
    std::free(ptr);
    return nullptr;
  }
  if (nsize > old && s->used + (nsize - old) > s->limit) return nullptr;
  void* p = std::realloc(ptr, nsize);
  if (!p) return nullptr;
  s->used = s->used - old + nsize;
  return p;
}

// Runs after every 1000 VM instructions while Call has it installed, and raises the error that
// ends a call past its deadline. The expired flag belongs to the State and not to one thread, so
// when a coroutine is stopped, the thread that resumed it stops at its own next count too.
void CountHook(lua_State* L, lua_Debug* ar) {
  State* s = StateOf(L);
  if (!s->expired && Steady::now() < s->deadline) return;
  // Every count from now on stops it again, so a loop that catches the error with pcall does
  // not get away.
  s->expired = true;
  lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
  lua_getinfo(L, "Sl", ar);
  lua_pushfstring(L, Tr("%s:%d: stopped after %d ms", "%s:%d: nach %d ms angehalten"),
                  ar->short_src, ar->currentline, s->owner->timeLimitMs);
  // Does not return: it jumps to the nearest pcall, in the script or in Call.
  lua_error(L);
}

// Raises a Lua error naming argument i when the value is no integer or out of range, so a caller
// gets back only 0..255 and can narrow it to a byte.
int CheckUnit(lua_State* L, int i) {
  const lua_Integer unit = luaL_checkinteger(L, i);
  luaL_argcheck(L, unit >= 0 && unit <= 255, i, "unit 0..255");
  return static_cast<int>(unit);
}

uint16_t CheckAddress(lua_State* L, int i) {
  const lua_Integer address = luaL_checkinteger(L, i);
  luaL_argcheck(L, address >= 0 && address <= 65535, i, "address 0..65535");
  return static_cast<uint16_t>(address);
}

RegisterBank& BankOf(lua_State* L, int unit) {
  return StateOf(L)->owner->bankOfForScript(static_cast<uint8_t>(unit));
}

int Get(lua_State* L) {
  const int unit = CheckUnit(L, 1);
  const int table = luaL_checkoption(L, 2, nullptr, kLuaTables);
  const uint16_t address = CheckAddress(L, 3);
  // Only this plain integer leaves the block below; the vectors the bank returns are gone before
  // Lua is called again.
  lua_Integer value = 0;
  {
    RegisterBank& bank = BankOf(L, unit);
    switch (table) {
      case 0:
        value = bank.GetCoils(address, 1)[0] ? 1 : 0;
        break;
      case 1:
        value = bank.GetDiscreteInputs(address, 1)[0] ? 1 : 0;
        break;
      case 2:
        value = bank.GetInputRegisters(address, 1)[0];
        break;
      default:
        value = bank.GetHoldingRegisters(address, 1)[0];
        break;
    }
  }
  lua_pushinteger(L, value);
  return 1;
}

// Takes a boolean or an integer for every table. Coils and discrete inputs become on for anything
// but 0, registers get the low 16 bits.
int Set(lua_State* L) {
  const int unit = CheckUnit(L, 1);
  const int table = luaL_checkoption(L, 2, nullptr, kLuaTables);
  const uint16_t address = CheckAddress(L, 3);
  lua_Integer value = 0;
  if (lua_isboolean(L, 4)) {
    value = lua_toboolean(L, 4);
  } else {
    value = luaL_checkinteger(L, 4);
    // Covers the signed and the unsigned reading of a register: -1 is stored as 65535 and -32768
    // as 32768.
    luaL_argcheck(L, value >= -32768 && value <= 65535, 4, "value -32768..65535");
  }
  {
    RegisterBank& bank = BankOf(L, unit);
    const uint16_t word = static_cast<uint16_t>(value);
    switch (table) {
      case 0:
        bank.SetCoils(address, {value != 0});
        break;
      case 1:
        bank.SetDiscreteInputs(address, {value != 0});
        break;
      case 2:
        bank.SetInputRegisters(address, {word});
        break;
      default:
        bank.SetHoldingRegisters(address, {word});
        break;
    }
  }
  return 0;
}

Modbus::ByteOrder CheckOrder(lua_State* L, int i) {
  return static_cast<Modbus::ByteOrder>(luaL_checkoption(L, i, "ABCD", kLuaOrders) % 4);
}

// The value's bytes, most significant first, placed on the wire by the order.
void ToRegisters(uint64_t bits, int registers, Modbus::ByteOrder order, uint16_t* out) {
  // With bits 0x12345678 and two registers, n is 4 and the loop takes 0x12, 0x34, 0x56, 0x78 in
  // turn. An order that leaves the positions as they are gives the words 0x1234 and 0x5678. No
  // type has more than four registers, so eight bytes are enough.
  const size_t n = static_cast<size_t>(registers) * 2;
  uint8_t wire[8] = {};
  for (size_t i = 0; i < n; ++i) {
    wire[WireBytePosition(i, n, order)] = static_cast<uint8_t>(bits >> (8 * (n - 1 - i)));
  }
  for (int r = 0; r < registers; ++r)
    out[r] = static_cast<uint16_t>(wire[2 * r] << 8 | wire[2 * r + 1]);
}

// Inverse of ToRegisters: it reads through the same WireBytePosition mapping, so a value written
// and read with one order comes back bit for bit.
uint64_t FromRegisters(const uint16_t* in, int registers, Modbus::ByteOrder order) {
  const size_t n = static_cast<size_t>(registers) * 2;
  uint8_t wire[8] = {};
  for (int r = 0; r < registers; ++r) {
    wire[2 * r] = static_cast<uint8_t>(in[r] >> 8);
    wire[2 * r + 1] = static_cast<uint8_t>(in[r]);
  }
  uint64_t bits = 0;
  for (size_t i = 0; i < n; ++i) bits = bits << 8 | wire[WireBytePosition(i, n, order)];
  return bits;
}

// One C function serves all eight get_ functions; the upvalue set in OpenSandbox picks the row of
// kTyped. The order defaults to "ABCD" and the table to "holding".
int GetTyped(lua_State* L) {
  const TypedInfo& t = kTyped[lua_tointeger(L, lua_upvalueindex(1))];
  const int unit = CheckUnit(L, 1);
  const uint16_t address = CheckAddress(L, 2);
  const Modbus::ByteOrder order = CheckOrder(L, 3);
  const bool input = luaL_checkoption(L, 4, "holding", kLuaRegisterTables) == 0;
  uint16_t words[4] = {};
  {
    RegisterBank& bank = BankOf(L, unit);
    const size_t n = static_cast<size_t>(t.registers);
    const std::vector<uint16_t> read =
        input ? bank.GetInputRegisters(address, n) : bank.GetHoldingRegisters(address, n);
    std::copy(read.begin(), read.end(), words);
  }
  const uint64_t bits = FromRegisters(words, t.registers, order);
  if (t.isFloat && t.registers == 2) {
    float f;
    const uint32_t b32 = static_cast<uint32_t>(bits);
    // Copying the bytes reinterprets the bits as a float; a cast would convert the integer's value
    // instead.
    std::memcpy(&f, &b32, 4);
    lua_pushnumber(L, f);
  } else if (t.isFloat) {
    double d;
    std::memcpy(&d, &bits, 8);
    lua_pushnumber(L, d);
  } else if (t.isSigned && t.registers < 4) {
    // Moves the type's sign bit up to bit 63 and back down to extend it. For int16 the shift is
    // 48, so 0xFFFE becomes 0xFFFE000000000000 and then -2.
    const int shift = 64 - 16 * t.registers;
    lua_pushinteger(L, static_cast<lua_Integer>(static_cast<int64_t>(bits << shift) >> shift));
  } else {
    // Lua integers are signed 64 bits, so a uint64 of 2^63 or more reaches the script as the
    // negative number with the same bits.
    lua_pushinteger(L, static_cast<lua_Integer>(bits));
  }
  return 1;
}

// Turns the value into a bit pattern first, then places it with ToRegisters. The value is argument
// 3, so order and table come one place later than in GetTyped.
int SetTyped(lua_State* L) {
  const TypedInfo& t = kTyped[lua_tointeger(L, lua_upvalueindex(1))];
  const int unit = CheckUnit(L, 1);
  const uint16_t address = CheckAddress(L, 2);
  uint64_t bits = 0;
  if (t.isFloat && t.registers == 2) {
    const float f = static_cast<float>(luaL_checknumber(L, 3));
    uint32_t b32;
    std::memcpy(&b32, &f, 4);
    bits = b32;
  } else if (t.isFloat) {
    const double d = luaL_checknumber(L, 3);
    std::memcpy(&bits, &d, 8);
  } else {
    const lua_Integer v = luaL_checkinteger(L, 3);
    if (t.registers < 4) {
      const int width = 16 * t.registers;
      // For int16 the width is 16 and the limits are -32768 and 32767, for uint16 0 and 65535. The
      // 64-bit types skip this, as the shift would overflow.
      const lua_Integer low = t.isSigned ? -(lua_Integer{1} << (width - 1)) : 0;
      const lua_Integer high =
          t.isSigned ? (lua_Integer{1} << (width - 1)) - 1 : (lua_Integer{1} << width) - 1;
      luaL_argcheck(L, v >= low && v <= high, 3, "value out of the type's range");
      // Cuts off the sign extension above the type's width: -2 as int16 becomes 0xFFFE.
      bits = static_cast<uint64_t>(v) & ((uint64_t{1} << width) - 1);
    } else {
      // Taken bit for bit, so a script writes a uint64 of 2^63 or more as the negative number
      // get_uint64 would give it; -1 sets every bit.
      bits = static_cast<uint64_t>(v);
    }
  }
  const Modbus::ByteOrder order = CheckOrder(L, 4);
  const bool input = luaL_checkoption(L, 5, "holding", kLuaRegisterTables) == 0;
  uint16_t words[4] = {};
  ToRegisters(bits, t.registers, order, words);
  {
    RegisterBank& bank = BankOf(L, unit);
    const std::vector<uint16_t> values(words, words + t.registers);
    input ? bank.SetInputRegisters(address, values) : bank.SetHoldingRegisters(address, values);
  }
  return 0;
}

// Shared by on_write and on_read. All arguments are checked before the function is put in the
// registry, so a bad call leaves no reference behind.
int AddHandler(lua_State* L, bool write) {
  const int unit = lua_isnil(L, 1) ? -1 : CheckUnit(L, 1);
  const int table = luaL_checkoption(L, 2, nullptr, kLuaTables);
  const uint16_t address = CheckAddress(L, 3);
  const lua_Integer count = luaL_checkinteger(L, 4);
  luaL_argcheck(L, count >= 1 && count <= 65536, 4, "count 1..65536");
  luaL_checktype(L, 5, LUA_TFUNCTION);
  // luaL_ref pops the value it stores, so it gets a copy on top of the stack.
  lua_pushvalue(L, 5);
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  State* s = StateOf(L);
  (write ? s->onWrite : s->onRead)
      .push_back({unit, table, address, static_cast<uint32_t>(count), ref});
  return 0;
}

int OnWrite(lua_State* L) {
  return AddHandler(L, true);
}
int OnRead(lua_State* L) {
  return AddHandler(L, false);
}

int AddTimer(lua_State* L, bool repeat) {
  const lua_Number ms = luaL_checknumber(L, 1);
  // A repeating timer needs at least 1 ms: a period of 0 marks a one-shot timer, and the catch-up
  // loop in RunTimers would not end without a positive step. Fractions are cut off below, so
  // after(0.5, fn) is due at once.
  luaL_argcheck(L, ms >= (repeat ? 1 : 0) && ms <= 86400000, 1,
                repeat ? "ms 1..86400000" : "ms 0..86400000");
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushvalue(L, 2);
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  State* s = StateOf(L);
  const int64_t period = static_cast<int64_t>(ms);
  const int id = s->nextTimer++;
  // With the clock at 5000, startMs 2000 and ms 250, the timer is due at script time 3250.
  s->timers.push_back({id, s->owner->NowForScript() + period, repeat ? period : 0, ref});
  if (s->owner->timersChanged) s->owner->timersChanged();
  lua_pushinteger(L, id);
  return 1;
}

int Every(lua_State* L) {
  return AddTimer(L, true);
}
int After(lua_State* L) {
  return AddTimer(L, false);
}

// An unknown id is ignored. A repeating timer may cancel itself while it runs, since its function
// is then on the Lua stack; a one-shot timer has already left the list by the time it is called.
int Cancel(lua_State* L) {
  const lua_Integer id = luaL_checkinteger(L, 1);
  State* s = StateOf(L);
  for (auto it = s->timers.begin(); it != s->timers.end(); ++it) {
    if (it->id != id) continue;
    luaL_unref(L, LUA_REGISTRYINDEX, it->ref);
    s->timers.erase(it);
    break;
  }
  return 0;
}

int Log(lua_State* L) {
  size_t length = 0;
  // Accepts a value of any type and honours __tostring. The string it pushes keeps text valid
  // until Log returns, and the length preserves embedded zero bytes.
  const char* text = luaL_tolstring(L, 1, &length);
  State* s = StateOf(L);
  s->owner->LogForScript(std::string(text, length));
  return 0;
}

int NowMs(lua_State* L) {
  lua_pushinteger(L, StateOf(L)->owner->NowForScript());
  return 1;
}

// Only what cannot reach outside the state: no io, no os but its clocks, no loading of code
// from files, modules or bytecode, no debug library.
void OpenSandbox(lua_State* L) {
  const luaL_Reg libs[] = {{LUA_GNAME, luaopen_base},        {LUA_TABLIBNAME, luaopen_table},
                           {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},
                           {LUA_UTF8LIBNAME, luaopen_utf8},  {LUA_COLIBNAME, luaopen_coroutine}};
  for (const luaL_Reg& lib : libs) {
    luaL_requiref(L, lib.name, lib.func, 1);
    // luaL_requiref leaves the module on the stack even after making it global.
    lua_pop(L, 1);
  }
  // Setting a name to nil removes it from the globals; for one that was not there it does nothing.
  for (const char* name : {"dofile", "loadfile", "load", "require", "collectgarbage"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  lua_getglobal(L, LUA_STRLIBNAME);
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  lua_pop(L, 1);
  luaL_requiref(L, LUA_OSLIBNAME, luaopen_os, 0);  // not made global
  lua_newtable(L);
  for (const char* name : {"time", "clock", "difftime"}) {
    // The two -2 differ: here the full os table lies below the new one, while on the next line the
    // fetched function is on top and -2 is the new table.
    lua_getfield(L, -2, name);
    lua_setfield(L, -2, name);
  }
  lua_setglobal(L, LUA_OSLIBNAME);
  lua_pop(L, 1);

  const luaL_Reg api[] = {{"on_write", OnWrite}, {"on_read", OnRead}, {"every", Every},
                          {"after", After},      {"cancel", Cancel},  {"get", Get},
                          {"set", Set},          {"log", Log},        {"now_ms", NowMs}};
  for (const luaL_Reg& f : api) {
    lua_pushcfunction(L, f.func);
    lua_setglobal(L, f.name);
  }
  // Registers get_int16, set_int16 and so on, sixteen closures over two C functions, each carrying
  // its index into kTyped as the upvalue.
  for (size_t i = 0; i < std::size(kTyped); ++i) {
    for (const bool set : {false, true}) {
      lua_pushinteger(L, static_cast<lua_Integer>(i));
      lua_pushcclosure(L, set ? SetTyped : GetTyped, 1);
      lua_setglobal(L, ((set ? "set_" : "get_") + std::string(kTyped[i].name)).c_str());
    }
  }
}

}  // namespace

// The hooks exist before any script does and stay the same across loads, so a connection can take
// them at any time. While no state is loaded, Dispatch returns at once.
SlaveScript::SlaveScript(BankOf bankOf, LogSink log, Clock clock)
    : bankOf_(std::move(bankOf)),
      log_(std::move(log)),
      clock_(std::move(clock)),
      hooks_(std::make_shared<SlaveHooks>()) {
  // Called with the hooks' lock held.
  hooks_->onRead = [this](uint8_t unit, const RequestSpan& span) { Dispatch(false, unit, span); };
  hooks_->onWrite = [this](uint8_t unit, const RequestSpan& span) { Dispatch(true, unit, span); };
}

SlaveScript::~SlaveScript() {
  // A connection may hold the hooks longer than this object lives. Clearing the callbacks under
  // the lock waits for a running call and keeps later requests from reaching a dead this.
  std::lock_guard lock(hooks_->lock);
  hooks_->onRead = nullptr;
  hooks_->onWrite = nullptr;
  state_.reset();
}

RegisterBank& SlaveScript::bankOfForScript(uint8_t unit) {
  return bankOf_(unit);
}

// Needs state_ to be the state whose script is asking, which is why LoadText swaps the new state
// in before running it.
int64_t SlaveScript::NowForScript() const {
  return clock_() - (state_ ? state_->startMs : 0);
}

void SlaveScript::LogForScript(const std::string& text) {
  if (log_) log_(Tr("Script ", "Skript ") + name_ + ": " + text);
}

bool SlaveScript::Load(const std::filesystem::path& path, std::string& error) {
  const platform::FileRead read = platform::ReadFileReportingError(path);
  if (!read.bytes) {
    error = path.string() + ": " + Tr("cannot be read (error ", "nicht lesbar (Fehler ") +
            std::to_string(read.error) + ")";
    return false;
  }
  return LoadText(*read.bytes, path.filename().string(), error);
}

// Builds and compiles the new state without the hooks' lock, so requests are held up only while
// the top level runs. A syntax error returns before the running script is touched.
bool SlaveScript::LoadText(std::string_view text, const std::string& name, std::string& error) {
  auto state = std::make_unique<State>();
  state->owner = this;
  // Copied here, so a changed memoryLimit counts from the next load, whereas timeLimitMs is read
  // anew for each call.
  state->limit = memoryLimit;
  state->L = lua_newstate(Allocate, state.get());
  if (!state->L) {
    error = name + ": " + Tr("out of memory", "kein Speicher");
    return false;
  }
  *static_cast<State**>(lua_getextraspace(state->L)) = state.get();
  OpenSandbox(state->L);
  // The "@" tells Lua that the chunk name is a file name, which makes its messages start with
  // "name:line:".
  const std::string chunk = "@" + name;
  // Mode "t" accepts source text only and refuses precompiled chunks.
  if (luaL_loadbufferx(state->L, text.data(), text.size(), chunk.c_str(), "t") != LUA_OK) {
    error = lua_tostring(state->L, -1) ? lua_tostring(state->L, -1) : name;
    std::lock_guard errorLock(errorMutex_);
    lastError_ = error;
    return false;
  }
  // Declared after state, so it is released first: the state that lost its place is closed once
  // the lock is free again.
  std::lock_guard lock(hooks_->lock);
  // The new state runs its top level (which may set values and timers) in the old one's place;
  // the old one comes back when that fails.
  std::swap(state_, state);
  // Set before the run because log lines and some error texts use name_.
  const std::string oldName = std::exchange(name_, name);
  state_->startMs = clock_();
  // A failure undoes the swap but not the bank: values the top level had already set stay.
  const bool ok = Call(*state_, 0, error);
  {
    std::lock_guard errorLock(errorMutex_);
    lastError_ = ok ? std::string() : error;
  }
  if (!ok) {
    std::swap(state_, state);
    name_ = oldName;
  }
  return ok;
}

void SlaveScript::Unload() {
  std::lock_guard lock(hooks_->lock);
  state_.reset();
}

bool SlaveScript::Loaded() const {
  std::lock_guard lock(hooks_->lock);
  return state_ != nullptr;
}

// Expects the function and its args on the stack and leaves neither them nor an error message
// there. Each call gets a fresh deadline, and the hook is installed only for its duration.
bool SlaveScript::Call(State& s, int args, std::string& error) {
  lua_State* L = s.L;
  s.expired = false;
  s.deadline = Steady::now() + std::chrono::milliseconds(timeLimitMs);
  lua_sethook(L, CountHook, LUA_MASKCOUNT, 1000);
  const int rc = lua_pcall(L, args, 0, 0);
  lua_sethook(L, nullptr, 0, 0);
  if (rc == LUA_OK) return true;
  const char* message = lua_tostring(L, -1);
  // An error value that is neither a string nor a number, such as a table, has no text, so a
  // general message stands in. It is copied before the pop, after which Lua may free the string.
  error = message ? message : name_ + ": " + Tr("error", "Fehler");
  if (rc == LUA_ERRMEM) error = name_ + ": " + Tr("out of memory", "kein Speicher");
  lua_pop(L, 1);
  return false;
}

void SlaveScript::CallAndReport(State& s, int args) {
  std::string error;
  if (Call(s, args, error) && !s.expired) return;
  bool repeated = false;
  {
    // A lock of its own lets LastError answer from any thread without waiting for a script that
    // runs under the hooks' lock.
    std::lock_guard lock(errorMutex_);
    repeated = error == lastError_;
    lastError_ = error;
  }
  // A timer failing every millisecond must not flood the log: the same error once a second,
  // with how often it came in between.
  const auto now = Steady::now();
  if (repeated && now - lastReport_ < std::chrono::seconds(1)) {
    ++suppressed_;
    return;
  }
  std::string line = Tr("Script error: ", "Skriptfehler: ") + error;
  if (suppressed_ > 0) {
    line += Tr(" (", " (") + std::to_string(suppressed_) +
            Tr(" more times since the last line)", " weitere Male seit der letzten Zeile)");
  }
  suppressed_ = 0;
  lastReport_ = now;
  if (log_) log_(line);
}

std::string SlaveScript::LastError() const {
  std::lock_guard lock(errorMutex_);
  return lastError_;
}

// Runs with the hooks' lock already held by the caller, so it must not take it again.
void SlaveScript::Dispatch(bool write, uint8_t unit, const RequestSpan& span) {
  if (!state_) return;
  State& s = *state_;
  const auto& list = write ? s.onWrite : s.onRead;
  const uint32_t begin = span.address;
  const uint32_t end = begin + span.count;
  for (size_t i = 0; i < list.size(); ++i) {
    // A copy, because the handler may register another one and make the vector reallocate. The
    // size is read anew each round, so a matching handler added this way still runs for the same
    // request.
    const State::Handler h = list[i];
    if (h.table != span.table || (h.unit >= 0 && h.unit != unit)) continue;
    // Half-open ranges: a handler on address 10 with count 5 covers 10..14. A request for 14 alone
    // runs it, one starting at 15 does not, as 10 + 5 <= 15.
    if (h.address >= end || h.address + h.count <= begin) continue;
    lua_rawgeti(s.L, LUA_REGISTRYINDEX, h.ref);
    lua_pushinteger(s.L, unit);
    lua_pushstring(s.L, kLuaTables[span.table]);
    lua_pushinteger(s.L, span.address);
    lua_pushinteger(s.L, span.count);
    CallAndReport(s, 4);
  }
}

int64_t SlaveScript::RunTimers() {
  std::lock_guard lock(hooks_->lock);
  if (!state_) return -1;
  State& s = *state_;
  const int64_t now = NowForScript();
  // Ids and not iterators, since a timer's function may add or cancel timers. One that it adds
  // waits for the next RunTimers, even if due at once.
  std::vector<int> due;
  for (const State::Timer& t : s.timers) {
    if (t.due <= now) due.push_back(t.id);
  }
  for (int id : due) {
    const auto it = std::find_if(s.timers.begin(), s.timers.end(),
                                 [id](const State::Timer& t) { return t.id == id; });
    if (it == s.timers.end()) continue;  // cancelled by one before it
    const int ref = it->ref;
    if (it->period > 0) {
      // On its grid; ticks missed while the thread was held up are not made up for.
      while (it->due <= now) it->due += it->period;
      lua_rawgeti(s.L, LUA_REGISTRYINDEX, ref);
    } else {
      s.timers.erase(it);
      // The function is on the stack before its reference is dropped, so it stays alive for the
      // call, and the entry is gone before it runs.
      lua_rawgeti(s.L, LUA_REGISTRYINDEX, ref);
      luaL_unref(s.L, LUA_REGISTRYINDEX, ref);
    }
    CallAndReport(s, 0);
  }
  // Searched after the calls, so timers they added, moved or cancelled count.
  int64_t next = -1;
  for (const State::Timer& t : s.timers) {
    if (next < 0 || t.due < next) next = t.due;
  }
  return next < 0 ? -1 : next + s.startMs;
}

}  // namespace sim
