#include "text/error_text.hpp"

#include "text/language.hpp"

namespace {

struct Meaning {
  int number;
  const char* english;
  const char* german;
};

// The numbers the connection and listener texts can carry on Linux; 0, 11 and 125 are the fixed
// numbers for a closed peer, a receive time-out and a cancelled wait.
constexpr Meaning kErrorMeanings[] = {
    {0, "connection closed by peer", "Verbindung von Gegenstelle geschlossen"},
    {11, "no answer in time", "keine Antwort in der Zeit"},
    {13, "permission denied", "Zugriff verweigert"},
    {16, "device busy", "Gerät belegt"},
    {32, "connection broken", "Verbindung unterbrochen"},
    {98, "address already in use", "Adresse wird bereits verwendet"},
    {99, "address not available", "Adresse nicht verfügbar"},
    {101, "network unreachable", "Netzwerk nicht erreichbar"},
    {104, "connection reset by peer", "Verbindung von Gegenstelle zurückgesetzt"},
    {110, "connection timed out", "Zeitüberschreitung der Verbindung"},
    {111, "connection refused", "Verbindung abgelehnt"},
    {113, "no route to host", "Keine Route zum Host"},
    {125, "cancelled", "abgebrochen"},
};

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

template <size_t N>
std::string WithMeaning(int number, const Meaning (&table)[N]) {
  std::string text = std::to_string(number);
  for (const Meaning& m : table) {
    if (m.number == number) return text + " (" + Tr(m.english, m.german) + ")";
  }
  return text;
}

}  // namespace

std::string ErrorNumberText(int error) { return WithMeaning(error, kErrorMeanings); }

std::string ExceptionCodeText(int code) { return WithMeaning(code, kExceptionNames); }
