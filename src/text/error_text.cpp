// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/error_text.hpp"

#include "text/language.hpp"

namespace {

// Turns error numbers and Modbus exception codes into a short text, the number followed by its
// meaning in brackets. Each table row pairs a number with an English and a German wording, and Tr
// chooses between the two when the text is built. The error table is selected at build time, since
// Windows and Linux number the same failures differently, while the exception table is shared by
// both. Both public functions hand their table to WithMeaning, which does a plain search, so a new
// meaning needs only a new row.
struct Meaning {
  // Compared for equality only, so the rows need no order. A number should stand once per table,
  // since the search stops at the first hit.
  int number;
  // Both wordings are string literals that live as long as the program, so the tables can be
  // constexpr and hold plain pointers.
  const char* english;
  const char* german;
};

#ifdef _WIN32
// The numbers the connection, listener, serial and file texts can carry on Windows: Winsock's
// (100xx, 110xx) and Win32's own; 0, 10060 and 995 are the fixed numbers for a closed peer, a
// receive time-out and a cancelled wait.
constexpr Meaning kErrorMeanings[] = {
    {0, "connection closed by peer", "Verbindung von Gegenstelle geschlossen"},
    {2, "file not found", "Datei nicht gefunden"},
    {3, "path not found", "Pfad nicht gefunden"},
    {5, "access denied", "Zugriff verweigert"},
    {6, "invalid handle", "ungültiges Handle"},
    {21, "device not ready", "Gerät nicht bereit"},
    {31, "device not working", "Gerät funktioniert nicht"},
    {32, "in use by another program", "von einem anderen Programm belegt"},
    {87, "invalid parameter", "ungültiger Parameter"},
    {112, "disk full", "Datenträger voll"},
    {123, "invalid file name", "ungültiger Dateiname"},
    {126, "module not found", "Modul nicht gefunden"},
    {183, "already exists", "existiert bereits"},
    {995, "cancelled", "abgebrochen"},
    {1167, "device not connected", "Gerät nicht angeschlossen"},
    {1921, "file name cannot be resolved", "Dateiname kann nicht aufgelöst werden"},
    {10004, "interrupted", "unterbrochen"},
    {10013, "permission denied", "Zugriff verweigert"},
    {10022, "invalid argument", "ungültiges Argument"},
    {10024, "too many open sockets", "zu viele offene Sockets"},
    {10038, "not a socket", "kein Socket"},
    {10048, "address already in use", "Adresse wird bereits verwendet"},
    {10049, "address not available", "Adresse nicht verfügbar"},
    {10050, "network down", "Netzwerk ausgefallen"},
    {10051, "network unreachable", "Netzwerk nicht erreichbar"},
    {10052, "connection dropped by network reset", "Verbindung durch Netzwerk-Reset getrennt"},
    {10053, "connection aborted", "Verbindung abgebrochen"},
    {10054, "connection reset by peer", "Verbindung vom Partner zurückgesetzt"},
    {10055, "no buffer space", "kein Pufferspeicher"},
    {10057, "not connected", "nicht verbunden"},
    {10058, "connection shut down", "Verbindung beendet"},
    {10060, "connection timed out", "Zeitüberschreitung der Verbindung"},
    {10061, "connection refused", "Verbindung abgelehnt"},
    {10064, "host down", "Host nicht erreichbar"},
    {10065, "no route to host", "Keine Route zum Host"},
    {10093, "network not started", "Netzwerk nicht gestartet"},
    {11001, "host not found", "Host nicht gefunden"},
};
#else
// The numbers the connection, listener and file texts can carry on Linux; 0, 11 and 125 are the
// fixed numbers for a closed peer, a receive time-out and a cancelled wait.
constexpr Meaning kErrorMeanings[] = {
    {0, "connection closed by peer", "Verbindung von Gegenstelle geschlossen"},
    {1, "operation not permitted", "nicht erlaubt"},
    {5, "input/output error", "Ein-/Ausgabefehler"},
    {11, "no answer in time", "keine Antwort in der Zeit"},
    {13, "permission denied", "Zugriff verweigert"},
    {16, "device busy", "Gerät belegt"},
    {21, "is a folder", "ist ein Ordner"},
    {32, "connection broken", "Verbindung unterbrochen"},
    {98, "address already in use", "Adresse wird bereits verwendet"},
    {99, "address not available", "Adresse nicht verfügbar"},
    {101, "network unreachable", "Netzwerk nicht erreichbar"},
    {104, "connection reset by peer", "Verbindung vom Partner zurückgesetzt"},
    {110, "connection timed out", "Zeitüberschreitung der Verbindung"},
    {111, "connection refused", "Verbindung abgelehnt"},
    {113, "no route to host", "Keine Route zum Host"},
    {125, "cancelled", "abgebrochen"},
};
#endif

// Code 2 here is an illegal data address, while error number 2 in the Windows table is a missing
// file, so the two kinds of number must not share a table. Codes 7 and 9 have no row and come out
// as the bare number.
constexpr Meaning kExceptionNames[] = {
    {1, "illegal function", "unzulässige Funktion"},
    {2, "illegal data address", "unzulässige Datenadresse"},
    {3, "illegal data value", "unzulässiger Datenwert"},
    {4, "server device failure", "Fehler im Gerät"},
    {5, "acknowledge", "Bestätigung, Bearbeitung läuft"},
    {6, "server device busy", "Gerät beschäftigt"},
    {8, "memory parity error", "Speicher-Paritätsfehler"},
    {10, "gateway path unavailable", "Gateway-Pfad nicht verfügbar"},
    {11, "gateway target device failed to respond", "Gateway-Zielgerät antwortet nicht"},
};

// Taking the table by reference keeps its length N in the type, so tables of different sizes work
// without a count or an end marker.
template <size_t N>
std::string WithMeaning(int number, const Meaning (&table)[N]) {
  std::string text = std::to_string(number);
  for (const Meaning& m : table) {
    if (m.number == number) return text + " (" + Tr(m.english, m.german) + ")";
  }
  // Reached for a number that has no row, negative ones included: -1 gives "-1".
  return text;
}

}  // namespace

// The same number can read differently per platform: 5 is "access denied" on Windows and
// "input/output error" on Linux, so the number must come from the system the program runs on.
std::string ErrorNumberText(int error) {
  return WithMeaning(error, kErrorMeanings);
}

std::string ExceptionCodeText(int code) {
  return WithMeaning(code, kExceptionNames);
}
