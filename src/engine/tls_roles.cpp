// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/tls_roles.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/function_code.hpp"
#include "text/json_value.hpp"
#include "text/language.hpp"

namespace {

// Turns a JSON roles file into address ranges per table and decides with them whether a role may
// send a request. LoadTlsRoles reads the file, ParseTlsRoles checks it, and ReadGrants converts
// each read or write value. RoleRefusal later works out which addresses a PDU touches and asks
// Covered whether the role's ranges hold them. The caller's roles are replaced only after the
// whole text has proved valid, so a bad file leaves them as they were.
constexpr std::string_view kTableKeys[TlsRole::kTables] = {"coils", "discrete", "input", "holding"};

std::string TableText(TlsRole::Table t) {
  switch (t) {
    case TlsRole::Coils:
      return Tr("coils", "Coils");
    case TlsRole::Discrete:
      return Tr("discrete inputs", "diskrete Eingänge");
    case TlsRole::Input:
      return Tr("input registers", "Input-Register");
    default:
      return Tr("holding registers", "Holding-Register");
  }
}

bool TableOf(std::string_view key, TlsRole::Table& t) {
  for (size_t i = 0; i < TlsRole::kTables; ++i) {
    if (kTableKeys[i] == key) {
      // The position in kTableKeys is the enum value, so both must keep the same order: "input" is
      // found at 2, which is TlsRole::Input.
      t = static_cast<TlsRole::Table>(i);
      return true;
    }
  }
  return false;
}

// Takes whole numbers from 0 to 65535 and leaves out alone otherwise. The range is tested before
// the cast, since converting a double that does not fit is undefined. A fraction fails the round
// trip: 12.5 becomes 12, which differs from 12.5.
bool Address(const JsonValue& v, uint16_t& out) {
  if (!v.IsNumber()) return false;
  const double d = std::get<double>(v.data);
  if (d < 0 || d > 65535 || d != static_cast<double>(static_cast<uint16_t>(d))) return false;
  out = static_cast<uint16_t>(d);
  return true;
}

// ["holding", ...] grants whole tables; {"holding": [[0, 99], 200], ...} ranges or addresses.
bool ReadGrants(const JsonValue& v, std::array<std::vector<TlsRole::Range>, TlsRole::kTables>& out,
                const std::string& where, std::string& error) {
  const std::string tables = Tr(": a table is one of coils, discrete, input, holding",
                                ": eine Tabelle ist coils, discrete, input oder holding");
  if (v.IsArray()) {
    for (const JsonValue& item : std::get<JsonValue::Array>(v.data)) {
      TlsRole::Table t{};
      if (!item.IsString() || !TableOf(std::get<std::string>(item.data), t)) {
        error = where + tables;
        return false;
      }
      out[t].push_back({0, 65535});
    }
    return true;
  }
  if (!v.IsObject()) {
    error = where + Tr(": a list of tables or an object of ranges per table",
                       ": eine Liste von Tabellen oder ein Objekt mit Bereichen je Tabelle");
    return false;
  }
  for (const auto& m : std::get<JsonValue::Object>(v.data)) {
    TlsRole::Table t{};
    if (!TableOf(m.key, t)) {
      error = where + tables;
      return false;
    }
    if (!m.value.IsArray()) {
      error = where + "." + m.key +
              Tr(": a list of [first, last] ranges", ": eine Liste von Bereichen [erste, letzte]");
      return false;
    }
    for (const JsonValue& r : std::get<JsonValue::Array>(m.value.data)) {
      TlsRole::Range range;
      // A plain number becomes a range of one address: 200 gives first 200 and last 200. For an
      // array this call fails and leaves first at 0, and ok is then worked out anew from the pair.
      bool ok = Address(r, range.first);
      range.last = range.first;
      if (r.IsArray()) {
        const auto& pair = std::get<JsonValue::Array>(r.data);
        ok = pair.size() == 2 && Address(pair[0], range.first) && Address(pair[1], range.last) &&
             range.first <= range.last;
      }
      if (!ok) {
        error = where + "." + m.key +
                Tr(": a range is [first, last] with 0 <= first <= last <= 65535, or one address",
                   ": ein Bereich ist [erste, letzte] mit 0 <= erste <= letzte <= 65535 oder eine "
                   "Adresse");
        return false;
      }
      // Ranges are kept in file order, neither sorted nor merged; Covered copes with that.
      out[t].push_back(range);
    }
  }
  return true;
}

// True when the ranges together hold every address from first to last, whatever their order. With
// 100-199 and 0-99 and a request for 50 to 150, the first pass skips 100-199 and then moves next
// to 100; the second pass moves it to 200, which is past 150. A pass that moves nothing has met a
// gap and ends the walk.
bool Covered(const std::vector<TlsRole::Range>& ranges, uint32_t first, uint32_t last) {
  // Ranges may touch or overlap: walk from `first` as far as they reach.
  uint32_t next = first;
  bool moved = true;
  while (moved && next <= last) {
    moved = false;
    for (const auto& r : ranges) {
      if (r.first <= next && r.last >= next) {
        // Needs more than 16 bits: a range ending at 65535 moves next to 65536, where a uint16_t
        // would wrap to 0 and the walk would start over.
        next = static_cast<uint32_t>(r.last) + 1;
        moved = true;
      }
    }
  }
  return next > last;
}

// Modbus sends the high byte first: 0x01 0x2C gives 300.
uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

std::string RangeText(uint32_t first, uint32_t last) {
  if (first == last) return std::to_string(first);
  return std::to_string(first) + "\u2013" + std::to_string(last);
}

std::string Refused(std::string_view role, bool write, TlsRole::Table t, uint32_t first,
                    uint32_t last) {
  const std::string what = TableText(t) + " " + RangeText(first, last);
  // English and German order the words differently, so each sentence is built whole rather than
  // from translated pieces.
  if (isEnglish) {
    return "role " + std::string(role) + " may not " + (write ? "write " : "read ") + what;
  }
  return "Rolle " + std::string(role) + " darf " + what +
         (write ? " nicht schreiben" : " nicht lesen");
}

}  // namespace

// The match is exact, including case. The pointer leads into the roles vector and holds only until
// that vector is changed or replaced.
const TlsRole* TlsRoles::Find(std::string_view name) const {
  for (const auto& r : roles) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

bool ParseTlsRoles(std::string_view text, TlsRoles& out, std::string& error) {
  JsonValue root;
  if (!ParseJson(text, root, error)) return false;
  if (!root.IsObject()) {
    error = Tr("roles file: an object of roles", "Rollendatei: ein Objekt mit Rollen");
    return false;
  }
  TlsRoles roles;
  for (const auto& m : std::get<JsonValue::Object>(root.data)) {
    const std::string where = Tr("roles file: ", "Rollendatei: ") + m.key;
    // A second role of the same name would never take effect, as Find returns the first match.
    if (roles.Find(m.key) != nullptr) {
      error = where + Tr(": given twice", ": doppelt angegeben");
      return false;
    }
    if (!m.value.IsObject()) {
      error = where + Tr(": an object with read, write, functions",
                         ": ein Objekt mit read, write, functions");
      return false;
    }
    TlsRole role;
    role.name = m.key;
    for (const auto& k : std::get<JsonValue::Object>(m.value.data)) {
      bool ok = true;
      if (k.key == "read") {
        ok = ReadGrants(k.value, role.read, where + ".read", error);
      } else if (k.key == "write") {
        ok = ReadGrants(k.value, role.write, where + ".write", error);
      } else if (k.key == "functions" && k.value.IsArray()) {
        for (const JsonValue& f : std::get<JsonValue::Array>(k.value.data)) {
          uint16_t code = 0;
          // Address alone would let through 0 to 65535. Modbus sets the top bit of the function
          // code to mark an exception answer, so a request's code stays below 128.
          if (!Address(f, code) || code == 0 || code > 127) {
            error = where + Tr(".functions: codes 1 to 127", ".functions: Codes 1 bis 127");
            return false;
          }
          role.functions.push_back(static_cast<uint8_t>(code));
        }
      } else {
        error = where + Tr(": unknown key ", ": unbekannter Schlüssel ") + k.key;
        return false;
      }
      if (!ok) return false;
    }
    roles.roles.push_back(std::move(role));
  }
  out = std::move(roles);
  return true;
}

bool LoadTlsRoles(const std::string& path, TlsRoles& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = Tr("roles file could not be read: ", "Rollendatei nicht lesbar: ") + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (ParseTlsRoles(text.str(), out, error)) return true;
  error = path + ": " + error;
  return false;
}

// First collects every span of addresses the request needs, then checks them in order, so the text
// names the first one not granted. An empty PDU yields no refusal.
std::string RoleRefusal(const TlsRole* role, std::string_view roleName, const uint8_t* pdu,
                        size_t length) {
  using Modbus::FunctionCode;
  if (length == 0) return {};
  const auto fc = static_cast<FunctionCode>(pdu[0]);
  struct Need {
    bool write;
    TlsRole::Table table;
    uint32_t first;
    uint32_t last;
  };
  std::vector<Need> needs;
  // Adds the addresses named at offset at, counted from the function code at 0. For the PDU 03 00
  // 64 00 0A, first is 100 and count is 10, so the need is 100 to 109. Without a quantity field
  // the count is 1, and a quantity of 0 is still checked as one address. The sum is formed in 32
  // bits, so that 65530 with 10 registers reaches 65539 and is cut to 65535 instead of wrapping.
  const auto span = [&](bool write, TlsRole::Table t, size_t at, bool quantity) {
    if (length < at + (quantity ? 4 : 2)) return;  // too short: the handler answers it
    const uint32_t first = U16(pdu + at);
    const uint32_t count = quantity ? U16(pdu + at + 2) : 1;
    // Past the last address the request is wrong whatever the role: the handler answers it.
    needs.push_back(
        {write, t, first, std::min<uint32_t>(first + (count > 0 ? count - 1 : 0), 65535)});
  };
  switch (fc) {
    case FunctionCode::ReadCoils:
      span(false, TlsRole::Coils, 1, true);
      break;
    case FunctionCode::ReadDiscreteInputs:
      span(false, TlsRole::Discrete, 1, true);
      break;
    case FunctionCode::ReadHoldingRegisters:
      span(false, TlsRole::Holding, 1, true);
      break;
    case FunctionCode::ReadInputRegisters:
      span(false, TlsRole::Input, 1, true);
      break;
    case FunctionCode::WriteSingleCoil:
      span(true, TlsRole::Coils, 1, false);
      break;
    case FunctionCode::WriteSingleRegister:
    // A mask write counts as a write alone; no read grant is asked for.
    case FunctionCode::MaskWriteRegister:
      span(true, TlsRole::Holding, 1, false);
      break;
    case FunctionCode::WriteMultipleCoils:
      span(true, TlsRole::Coils, 1, true);
      break;
    case FunctionCode::WriteMultipleRegisters:
      span(true, TlsRole::Holding, 1, true);
      break;
    case FunctionCode::ReadWriteMultipleRegisters:
      // The read address and quantity fill bytes 1 to 4, the write address and quantity bytes 5 to
      // 8. The role needs both grants, and a missing read grant is reported first.
      span(false, TlsRole::Holding, 1, true);
      span(true, TlsRole::Holding, 5, true);
      break;
    case FunctionCode::ReadFifoQueue:
      span(false, TlsRole::Holding, 1, false);
      break;
    // Codes without a case above are allowed only by the role's functions list. The reverse does
    // not hold: listing 3 there grants no holding registers, since that code is judged by its
    // addresses.
    default: {
      const bool listed =
          role != nullptr && std::find(role->functions.begin(), role->functions.end(), pdu[0]) !=
                                 role->functions.end();
      if (listed) return {};
      const std::string code = std::to_string(pdu[0]);
      return isEnglish ? "role " + std::string(roleName) + " may not use function code " + code
                       : "Rolle " + std::string(roleName) + " darf Funktionscode " + code +
                             " nicht verwenden";
    }
  }
  for (const Need& n : needs) {
    // A null role has no grants at all, so its first need is refused.
    const auto& grants = n.write ? (role ? &role->write : nullptr) : (role ? &role->read : nullptr);
    if (grants == nullptr || !Covered((*grants)[n.table], n.first, n.last)) {
      return Refused(roleName, n.write, n.table, n.first, n.last);
    }
  }
  return {};
}
