// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/commands.hpp"
#include "text/language.hpp"

namespace {

// Builds the connection block that ReadHelp, WriteHelp, PollHelp, ScanHelp, ServeHelp, InfoHelp,
// DiagHelp and RawHelp append. Tr gets the whole block twice, English first and German second. The
// neighbouring literals join into one string, so the single comma between the halves is what
// separates the languages, and a stray one would change the argument list. An option changed in
// one half has to change in the other. Where a host comes without a port, the default depends on
// the option: 502 with --tcp, 802 with --tls. The block ends in one line feed, so the next block
// follows directly.
const char* ConnectionHelp() {
  return Tr(
      "Connection:\n"
      "  --tcp HOST[:PORT]           Modbus TCP (port 502 unless given); HOST an IPv4 or\n"
      "                              IPv6 address ([::1]:502) or a host name\n"
      "  --rtu-over-tcp HOST[:PORT]  RTU frames over TCP (serial-to-Ethernet converters)\n"
      "  --tls HOST[:PORT]           Modbus/TCP Security: TLS 1.2 or later, port 802 unless\n"
      "                              given; also mbaps://HOST[:PORT], here or with --tcp\n"
      "      --ca F  the CA file the slave's certificate is checked against (setting;\n"
      "              none: the system's CAs)  --cert F --key F  our PEM certificate and key\n"
      "              (settings; an encrypted key's pass phrase from the keyring)\n"
      "      --no-verify-host  do not check the host name in the slave's certificate\n"
      "  --rtu DEVICE                Modbus RTU on a serial line, with\n"
      "      --baud N (9600)  --parity N|E|O (N)  --stop-bits 1|2 (1)  --data-bits 5..8 (8)\n"
      "  --unit N                    unit id 0..255 (1; a structure's own unit id)\n"
      "  --timeout MS                response time-out (the window's Communication setting)\n"
      "  --retries N                 repeats of a request that got no answer (setting)\n"
      "  --accept-other-unit         take TCP answers from another unit id, with a warning\n"
      "                              (gateways; setting)\n",
      "Verbindung:\n"
      "  --tcp HOST[:PORT]           Modbus TCP (Port 502, wenn nicht angegeben); HOST eine\n"
      "                              IPv4- oder IPv6-Adresse ([::1]:502) oder ein Hostname\n"
      "  --rtu-over-tcp HOST[:PORT]  RTU-Rahmen über TCP (Seriell-Ethernet-Wandler)\n"
      "  --tls HOST[:PORT]           Modbus/TCP Security: TLS 1.2 oder neuer, Port 802, wenn\n"
      "                              nicht angegeben; auch mbaps://HOST[:PORT], hier oder\n"
      "                              mit --tcp\n"
      "      --ca D  die CA-Datei, gegen die das Zertifikat des Slaves geprüft wird\n"
      "              (Einstellung; ohne: die CAs des Systems)  --cert D --key D  unser\n"
      "              PEM-Zertifikat und Schlüssel (Einstellungen; die Passphrase eines\n"
      "              verschlüsselten Schlüssels aus dem Schlüsselbund)\n"
      "      --no-verify-host  den Hostnamen im Zertifikat des Slaves nicht prüfen\n"
      "  --rtu GERÄT                 Modbus RTU auf einer seriellen Leitung, mit\n"
      "      --baud N (9600)  --parity N|E|O (N)  --stop-bits 1|2 (1)  --data-bits 5..8 (8)\n"
      "  --unit N                    Unit-ID 0..255 (1; bei einer Struktur deren Unit-ID)\n"
      "  --timeout MS                Antwort-Zeitlimit (Kommunikations-Einstellung des Fensters)\n"
      "  --retries N                 Wiederholungen einer unbeantworteten Anfrage (Einstellung)\n"
      "  --accept-other-unit         TCP-Antworten anderer Unit-IDs mit Warnung annehmen\n"
      "                              (Gateways; Einstellung)\n");
}

// Joined in by ReadHelp and PollHelp alone, the commands that choose between --fc and --structure.
// Two options change meaning with their neighbours: --file names a structure file beside
// --structure but a file number beside --fc 20, and --count counts values once --type is given, so
// --count 3 with FLOAT32 covers 6 registers. --offset belongs to the scaling, not to the address.
// With --base 1, address 1 is protocol address 0. The file record limit of 124 fits the 253-byte
// Modbus PDU: 4 leading bytes plus 2 * 124 make 252, while 125 would need 254.
const char* AddressHelp() {
  return Tr(
      "What to read:\n"
      "  --fc 1|2|3|4|24 --start A --count N   coils, discrete inputs, holding or input\n"
      "                              registers, FIFO queue; decimal or 0x hex\n"
      "  --type T --order O --scale S --offset O   typed values (BOOLEAN, BYTE, INT16, UINT16,\n"
      "                              INT32, UINT32, INT64, UINT64, FLOAT32, FLOAT64, STRING, RAW;\n"
      "                              BIG_ENDIAN, LITTLE_ENDIAN, BIG_ENDIAN_SWAP,\n"
      "                              LITTLE_ENDIAN_SWAP); --count then counts values\n"
      "  --structure NAME [--detail NAME] [--file FILE]   from a structure file (default\n"
      "                              the window's: modbus_structures.json here if there is\n"
      "                              one, else in $XDG_DATA_HOME/tessivo)\n"
      "  --base 0|1                  addresses given and shown from 0 (protocol) or 1\n"
      "  --fc 20 --file N --record R --count C   file records (read only: file 1..65535,\n"
      "                              record 0..9999, count 1..124)\n",
      "Was gelesen wird:\n"
      "  --fc 1|2|3|4|24 --start A --count N   Coils, Eingänge, Holding- oder Input-Register,\n"
      "                              FIFO-Warteschlange; dezimal oder 0x-hex\n"
      "  --type T --order O --scale S --offset O   typisierte Werte (BOOLEAN, BYTE, INT16, "
      "UINT16,\n"
      "                              INT32, UINT32, INT64, UINT64, FLOAT32, FLOAT64, STRING, RAW;\n"
      "                              BIG_ENDIAN, LITTLE_ENDIAN, BIG_ENDIAN_SWAP,\n"
      "                              LITTLE_ENDIAN_SWAP); --count zählt dann Werte\n"
      "  --structure NAME [--detail NAME] [--file DATEI]   aus einer Strukturdatei (Vorgabe\n"
      "                              die des Fensters: modbus_structures.json hier, wenn es\n"
      "                              sie gibt, sonst in $XDG_DATA_HOME/tessivo)\n"
      "  --base 0|1                  Adressen ab 0 (Protokoll) oder ab 1 angeben und zeigen\n"
      "  --fc 20 --file N --record R --count C   Dateisätze (nur read: Datei 1..65535,\n"
      "                              Satz 0..9999, Anzahl 1..124)\n");
}

// Nine help texts place this block second to last, right before ExitCodesHelp. MainHelp,
// GatewayHelp and PortsHelp leave it out, and ports lists a shorter --format of its own. Trace and
// statistics go to standard error so that standard output stays parseable: read --format csv
// --trace can be piped while the frames still show on the terminal. The ending of the capture's
// name picks its format, run.pcap giving PCAP and run.pcapng pcapng. Single commands refine what
// is said here, so check them after a change: poll treats json as ndjson, and serve adds SIGUSR1
// to --stats.
const char* CommonHelp() {
  return Tr(
      "Every command:\n"
      "  --format text|csv|json|ndjson   output (text; CSV with \";\" and a header)\n"
      "  --pcap FILE                 the trace of the run as a PCAP capture (pcapng when\n"
      "                              FILE ends in .pcapng)\n"
      "  --trace                     each frame in hex on standard error\n"
      "  --stats                     the statistics line on standard error at the end\n"
      "  --help, -h                  this help\n",
      "Jeder Befehl:\n"
      "  --format text|csv|json|ndjson   Ausgabe (text; CSV mit \";\" und Kopfzeile)\n"
      "  --pcap DATEI                die Aufzeichnung des Laufs als PCAP-Datei (pcapng, wenn\n"
      "                              DATEI auf .pcapng endet)\n"
      "  --trace                     jeder Rahmen hexadezimal auf der Standardfehlerausgabe\n"
      "  --stats                     die Statistikzeile am Ende auf der Standardfehlerausgabe\n"
      "  --help, -h                  diese Hilfe\n");
}

}  // namespace

// Stands outside the unnamed namespace, unlike the three blocks above, so it has external linkage
// and can be called from other source files. It closes each help text here except GatewayHelp's,
// which names its status 4 itself. Scripts test these numbers, and the texts of single commands
// repeat them: 1 for a difference found by write --verify or a scan without an answer, 4 for
// --fail-on, 5 for a failed structures check or an unreadable port list. A number changed here
// must therefore change in those texts too, and in both languages.
std::string ExitCodesHelp() {
  return Tr(
      "Exit status:\n"
      "  0 success   1 some requests failed or got exceptions   2 usage error\n"
      "  3 could not connect or open the port   4 a --fail-on condition\n"
      "  5 input file error (also an unknown structure or detail)   6 output error\n",
      "Rückgabewert:\n"
      "  0 Erfolg   1 Anfragen fehlgeschlagen oder mit Exception beantwortet   2 Aufruffehler\n"
      "  3 keine Verbindung oder Port nicht zu öffnen   4 eine --fail-on-Bedingung\n"
      "  5 Fehler in einer Eingabedatei (auch unbekannte Struktur oder Detail)   6 "
      "Ausgabefehler\n");
}

// The table of commands, with the exit status table behind it and no option blocks, as those
// belong to the single commands. The text is put together at each call, so the language has to be
// settled before the call; a copy kept from earlier would stay in the earlier language.
// Descriptions start after 14 characters: two spaces, the longest name, structures, with 10, and
// two more spaces. A longer command name would mean moving the whole column in both halves. The
// --lang line is wider than that, so just its continuation line keeps to the column.
std::string MainHelp() {
  return std::string(Tr(
             "Usage: tessivo-cli COMMAND [OPTIONS]\n"
             "Tessivo's Modbus engine from the command line.\n\n"
             "Commands:\n"
             "  read        read registers or bits once\n"
             "  write       write registers or coils (raw or typed), --verify reads back\n"
             "  poll        read cyclically, with time stamps, alarms and --fail-on\n"
             "  gateway     poll the structures and bridge them to MQTT both ways, as a service\n"
             "  scan        find the unit ids that answer\n"
             "  structures  list, show or check a structure file\n"
             "  serve       a Modbus slave with initial values\n"
             "  info        the device's identification (FC 43/14) and server id (FC 17)\n"
             "  diag        one diagnostics request (FC 8)\n"
             "  raw         any request PDU in hex, the answer decoded where known\n"
             "  --version   the program version\n"
             "  --lang en|de  the language of this run (else the stored one, or the\n"
             "              system's)\n\n"
             "tessivo-cli COMMAND --help shows the options of a command.\n"
             "Data goes to standard output, errors to standard error.\n\n",
             "Aufruf: tessivo-cli BEFEHL [OPTIONEN]\n"
             "Tessivos Modbus-Engine auf der Kommandozeile.\n\n"
             "Befehle:\n"
             "  read        Register oder Bits einmal lesen\n"
             "  write       Register oder Coils schreiben (roh oder typisiert), --verify liest "
             "zurück\n"
             "  poll        zyklisch lesen, mit Zeitstempeln, Alarmen und --fail-on\n"
             "  gateway     die Strukturen pollen und in beide Richtungen mit MQTT verbinden,\n"
             "              als Dienst\n"
             "  scan        antwortende Unit-IDs finden\n"
             "  structures  eine Strukturdatei auflisten, zeigen oder prüfen\n"
             "  serve       ein Modbus-Slave mit Anfangswerten\n"
             "  info        die Identifikation (FC 43/14) und Server-ID (FC 17) des Geräts\n"
             "  diag        eine Diagnoseanfrage (FC 8)\n"
             "  raw         eine beliebige Anfrage-PDU in Hex, die Antwort, wo bekannt, "
             "entschlüsselt\n"
             "  --version   die Programmversion\n"
             "  --lang en|de  die Sprache dieses Laufs (sonst die gespeicherte oder die\n"
             "              des Systems)\n\n"
             "tessivo-cli BEFEHL --help zeigt die Optionen eines Befehls.\n"
             "Daten gehen auf die Standardausgabe, Fehler auf die Standardfehlerausgabe.\n\n")) +
         ExitCodesHelp();
}

// Puts the help together in the order usage, connection, address, common options, exit status. The
// usage text is made a std::string first because the three shared blocks are plain const char
// pointers, which + cannot join with each other; from there the chain grows as a string from left
// to right. The two line feeds at the end of the usage give the blank line before the connection
// block. In the output templates, angle brackets are replaced and square brackets mark a part that
// may be missing: 21.5 at address 100 prints as 100 21.5, followed by the unit if there is one.
std::string ReadHelp() {
  return std::string(
             Tr("Usage: tessivo-cli read CONNECTION (--fc ... | --structure ...) [OPTIONS]\n"
                "Text output: one line per value, \"<address> <value>[ <unit>]\", or\n"
                "\"<name>: <value>[ <unit>]\" for a structure; json: the cycle object.\n\n",
                "Aufruf: tessivo-cli read VERBINDUNG (--fc ... | --structure ...) [OPTIONEN]\n"
                "Textausgabe: eine Zeile je Wert, \"<Adresse> <Wert>[ <Einheit>]\", bei einer\n"
                "Struktur \"<Name>: <Wert>[ <Einheit>]\"; json: das Zyklusobjekt.\n\n")) +
         ConnectionHelp() + AddressHelp() + CommonHelp() + ExitCodesHelp();
}

// Leaves out AddressHelp, whose subject is reading, and shows the address options in the four
// usage forms instead. The FC 22 formula takes the bits set in the AND mask from the register and
// the others from the OR mask: with 0x00FF in the register, AND 0xFFF0 and OR 0x0005, it gives
// 0x00F0 OR 0x0005, so 0x00F5. A negative raw value stands for its 16-bit two's complement, -1
// being 65535. Ties round away from zero, so 2.5 is written as 3 and -2.5 as -3. The form with
// --structure names no connection, since the structure brings its device along.
std::string WriteHelp() {
  return std::string(Tr(
             "Usage: tessivo-cli write CONNECTION --fc 5|6|15|16|23 --start A VALUE...\n"
             "       tessivo-cli write CONNECTION --start A --type T [--order O --scale S\n"
             "                         --offset O] VALUE\n"
             "       tessivo-cli write --structure S --detail D [--file F] VALUE\n"
             "       tessivo-cli write CONNECTION --fc 22 --start A --and MASK --or MASK\n"
             "FC 22 sets the register to (value AND MASK) OR (OR-MASK AND NOT AND-MASK) in one\n"
             "request.\n"
             "Raw values are registers 0..65535 (or -32768..-1; 0x hex) or bits 1/0, on/off.\n"
             "Typed values reverse scale and offset; integer types round to nearest (ties away\n"
             "from zero); NaN, infinity and values out of the type's range are refused.\n"
             "Typed writes use FC 16 (FC 5 for BOOLEAN) unless --fc says otherwise.\n"
             "  --verify                    read back and compare (exit 1 on a difference)\n\n",
             "Aufruf: tessivo-cli write VERBINDUNG --fc 5|6|15|16|23 --start A WERT...\n"
             "        tessivo-cli write VERBINDUNG --start A --type T [--order O --scale S\n"
             "                          --offset O] WERT\n"
             "        tessivo-cli write --structure S --detail D [--file F] WERT\n"
             "        tessivo-cli write VERBINDUNG --fc 22 --start A --and MASKE --or MASKE\n"
             "FC 22 setzt das Register in einer Anfrage auf (Wert AND MASKE) OR (OR-MASKE AND\n"
             "NOT AND-MASKE).\n"
             "Rohwerte sind Register 0..65535 (oder -32768..-1; 0x-hex) oder Bits 1/0, on/off.\n"
             "Typisierte Werte kehren Skalierung und Offset um; Ganzzahltypen runden zum nächsten\n"
             "Wert (halbe von null weg); NaN, Unendlich und Werte außerhalb des Typs werden\n"
             "abgewiesen. Typisiert wird mit FC 16 (FC 5 bei BOOLEAN) geschrieben, außer --fc.\n"
             "  --verify                    zurücklesen und vergleichen (Rückgabe 1 bei "
             "Abweichung)\n\n")) +
         ConnectionHelp() + CommonHelp() + ExitCodesHelp();
}

// Describes rules that work together. The cycle period comes from --interval, else from the
// structure's own pollInterval. Structures on one port or endpoint share a connection, so with
// different time-outs the first one's holds for them all. After a lost connection the waits double
// up to the setting: with 30 they are 1, 2, 4, 8, 16 and then 30 s. Status 4 needs --fail-on;
// without it, failed reads show as status 1 once the run ends. The first signal lets the cycle
// finish, so its output is whole, while the second cuts the remaining reads.
std::string PollHelp() {
  return std::string(Tr(
             "Usage: tessivo-cli poll CONNECTION (--fc ... | --structure ...) [OPTIONS]\n"
             "  --structure A --structure B several structures at once; --all: every structure\n"
             "                              of the file with details. Each on its own device\n"
             "                              (serial line or address); structures on one port or\n"
             "                              endpoint share its connection and are read in turn,\n"
             "                              at the line and time-out of the first one there\n"
             "  --interval MS               cycle period (1000; at least 100, as in the window);\n"
             "                              without it, a structure's own pollInterval holds\n"
             "  --cycles N | --duration D   stop after N cycles (of each structure) or after D\n"
             "                              (8h, 30m, 10s, 500ms)\n"
             "                              a lost connection is reconnected after 1 s, doubling\n"
             "                              up to reconnect_max_s (setting, 30)\n"
             "  --alarms                    evaluate the structure's limits and print the events\n"
             "  --fail-on alarm|error|mqtt  end with status 4 at the first alarm (not warnings)\n"
             "                              or failed read; mqtt: when the broker refuses the\n"
             "                              login, is not reached within mqtt_connect_timeout_s\n"
             "                              (setting, 30) or messages are left undelivered\n"
             "  --mqtt [URL]                with --structure: publish the cycles, values and\n"
             "                              alarms to the MQTT broker URL (tcp://, mqtt://,\n"
             "                              mqtts://, ssl://host[:port]) or the settings' broker;\n"
             "                              prefix, client id, user, password, QoS from the "
             "settings\n"
             "SIGINT or SIGTERM finishes the cycle in progress, then the run ends (status 0, or 1\n"
             "when reads failed); a second one cuts the cycle's remaining reads short. Output is\n"
             "flushed per cycle; --format json means ndjson.\n\n",
             "Aufruf: tessivo-cli poll VERBINDUNG (--fc ... | --structure ...) [OPTIONEN]\n"
             "  --structure A --structure B mehrere Strukturen zugleich; --all: jede Struktur der\n"
             "                              Datei mit Details. Jede an ihrem Gerät (serielle\n"
             "                              Leitung oder Adresse); Strukturen an einem Port oder\n"
             "                              Endpunkt teilen seine Verbindung, der Reihe nach,\n"
             "                              mit Leitung und Timeout der ersten dort\n"
             "  --interval MS               Zykluszeit (1000; mindestens 100, wie im Fenster);\n"
             "                              ohne sie gilt das pollInterval der Struktur\n"
             "  --cycles N | --duration D   nach N Zyklen (jeder Struktur) oder nach D enden\n"
             "                              (8h, 30m, 10s, 500ms)\n"
             "                              eine verlorene Verbindung wird nach 1 s neu "
             "aufgebaut,\n"
             "                              doppelt so lange bis reconnect_max_s (Einstellung, "
             "30)\n"
             "  --alarms                    die Grenzwerte der Struktur prüfen, Ereignisse "
             "ausgeben\n"
             "  --fail-on alarm|error|mqtt  beim ersten Alarm (nicht Warnung) oder Lesefehler mit\n"
             "                              Rückgabe 4 enden; mqtt: wenn der Broker die Anmeldung\n"
             "                              ablehnt, binnen mqtt_connect_timeout_s (Einstellung,\n"
             "                              30) nicht erreicht wird oder Nachrichten nicht\n"
             "                              zugestellt wurden\n"
             "  --mqtt [URL]                mit --structure: Zyklen, Werte und Alarme an den\n"
             "                              MQTT-Broker URL (tcp://, mqtt://, mqtts://,\n"
             "                              ssl://host[:port]) oder den der Einstellungen senden;\n"
             "                              Präfix, Client-ID, Benutzer, Passwort, QoS von dort\n"
             "SIGINT oder SIGTERM beendet den laufenden Zyklus, dann endet der Lauf (Rückgabe 0,\n"
             "oder 1 bei Lesefehlern); ein zweites bricht die restlichen Lesungen des Zyklus ab.\n"
             "Ausgabe je Zyklus geschrieben; --format json heißt ndjson.\n\n")) +
         ConnectionHelp() + AddressHelp() + CommonHelp() + ExitCodesHelp();
}

// Explains how a unit is judged. An ordinary exception, such as 2 for an address the device does
// not have, still proves that something answered under that id, so the unit counts as present and
// the choice of --fc and --start matters little. Exceptions 0x0A and 0x0B come from a gateway that
// could not reach the unit behind it, so they count as absent; otherwise each id behind such a
// gateway would look occupied. The sample line unit 5: present, 2.1 ms stays English in the German
// text because it quotes the program's output. Text output skips silent units, ndjson and csv list
// them.
std::string ScanHelp() {
  return std::string(Tr(
             "Usage: tessivo-cli scan CONNECTION [--units 1-247] [--fc 3 --start 0] [--identify]\n"
             "Sends one request (count 1) to each unit id. An answer, also an exception, counts\n"
             "as present; a gateway's exception 0x0A or 0x0B as absent. Text: \"unit 5: present,\n"
             "2.1 ms\" per unit that answered; ndjson and csv: every unit. Status 0 when a unit\n"
             "answered, 1 when none did. --identify adds each answering unit's vendor and\n"
             "product code (FC 43/14).\n\n",
             "Aufruf: tessivo-cli scan VERBINDUNG [--units 1-247] [--fc 3 --start 0] [--identify]\n"
             "Sendet jeder Unit-ID eine Anfrage (Anzahl 1). Eine Antwort, auch eine Exception, "
             "gilt\n"
             "als vorhanden; die Gateway-Exceptions 0x0A und 0x0B als nicht vorhanden. Text:\n"
             "\"unit 5: present, 2.1 ms\" je antwortender Unit; ndjson und csv: jede Unit.\n"
             "Rückgabe 0, wenn eine Unit antwortete, sonst 1. --identify ergänzt Hersteller und\n"
             "Produktcode (FC 43/14) jeder antwortenden Unit.\n\n")) +
         ConnectionHelp() + CommonHelp() + ExitCodesHelp();
}

// Appends no ConnectionHelp, since list, show and check work on a file and take no connection
// options. The text draws the line between failures and warnings that scripts depend on: a key the
// reader does not know is reported but does not lead to status 5, while one failed structure or
// detail does, however many others are fine. A file with two unknown keys and no failure therefore
// passes the check. Status 5 is the input file error of ExitCodesHelp, which follows behind the
// common options, so the two texts have to agree.
std::string StructuresHelp() {
  return std::string(Tr(
             "Usage: tessivo-cli structures list|show NAME|check [--file FILE]\n"
             "  list     the structures of the file, one a line\n"
             "  show     a structure with its details\n"
             "  check    validate the file: each failure with structure, detail and reason;\n"
             "           keys the reader does not know are warnings. Status 5 on any failure.\n\n",
             "Aufruf: tessivo-cli structures list|show NAME|check [--file DATEI]\n"
             "  list     die Strukturen der Datei, eine je Zeile\n"
             "  show     eine Struktur mit ihren Details\n"
             "  check    die Datei prüfen: jeder Fehler mit Struktur, Detail und Grund; dem Leser\n"
             "           unbekannte Schlüssel sind Warnungen. Rückgabe 5 bei jedem Fehler.\n\n")) +
         CommonHelp() + ExitCodesHelp();
}

// Returns its text alone, without the shared blocks: each structure brings its own connection, so
// a single CONNECTION argument would have no meaning here. The interval rule is that of
// GatewayConfig::intervalMs, where 0 stands for each structure's own period and 1000 ms when it
// has none. No option takes the password itself, just a file or the environment, as arguments show
// up in the process list. The default client id gets -gateway appended because an MQTT broker
// drops the older of two clients with the same id, so window and gateway would keep throwing each
// other out.
std::string GatewayHelp() {
  return Tr(
      "Usage: tessivo-cli gateway [OPTIONS]\n"
      "Polls every structure of the structure file (or those named) and publishes them to MQTT\n"
      "until SIGINT or SIGTERM; SIGHUP reads the structure file again. Log lines on standard\n"
      "error. Each setting below also comes from the environment variable named.\n"
      "  --settings FILE             settings file (default: the window's settings.ini)\n"
      "  --file FILE                 structure file (default: the window's)\n"
      "  --structure NAME            only this structure (repeatable)\n"
      "  --interval MS               cycle period of every structure (at least 100; default:\n"
      "                              each structure's own, else 1000)\n"
      "  --mqtt URL                  broker (TESSIVO_MQTT_URL; tcp://, mqtts://host[:port])\n"
      "  --mqtt-user NAME            user name (TESSIVO_MQTT_USER)\n"
      "  --mqtt-password-file FILE   password from a file (or TESSIVO_MQTT_PASSWORD)\n"
      "  --topic-prefix P            topic prefix (TESSIVO_TOPIC_PREFIX)\n"
      "  --client-id ID              client id (TESSIVO_MQTT_CLIENT_ID; default: the\n"
      "                              window's with -gateway appended)\n"
      "  --qos 0|1|2                 QoS of the data (TESSIVO_QOS)\n"
      "  --mqtt-writes               take writes on P/N/S/D/set for details marked writable\n"
      "                              (setting mqtt_writes); the outcome on P/N/S/D/set/result\n"
      "  --discovery                 Home Assistant discovery configs (setting mqtt_discovery)\n"
      "  --fail-on mqtt              end with status 4 when the broker refuses the login or is\n"
      "                              not reached within mqtt_connect_timeout_s (setting, 30)\n"
      "Every 60 s P/N/stats (retained): requests, failures, reconnects, latency per structure.\n\n",
      "Aufruf: tessivo-cli gateway [OPTIONEN]\n"
      "Pollt jede Struktur der Strukturdatei (oder die genannten) und sendet sie an MQTT, bis\n"
      "SIGINT oder SIGTERM kommt; SIGHUP liest die Strukturdatei neu. Protokollzeilen auf der\n"
      "Standardfehlerausgabe. Jede Einstellung unten kommt auch aus der genannten Variablen.\n"
      "  --settings DATEI            Einstellungsdatei (Standard: settings.ini des Fensters)\n"
      "  --file DATEI                Strukturdatei (Standard: die des Fensters)\n"
      "  --structure NAME            nur diese Struktur (wiederholbar)\n"
      "  --interval MS               Zykluszeit jeder Struktur (mindestens 100; Standard: die\n"
      "                              eigene der Struktur, sonst 1000)\n"
      "  --mqtt URL                  Broker (TESSIVO_MQTT_URL; tcp://, mqtts://host[:port])\n"
      "  --mqtt-user NAME            Benutzername (TESSIVO_MQTT_USER)\n"
      "  --mqtt-password-file DATEI  Passwort aus einer Datei (oder TESSIVO_MQTT_PASSWORD)\n"
      "  --topic-prefix P            Topic-Präfix (TESSIVO_TOPIC_PREFIX)\n"
      "  --client-id ID              Client-ID (TESSIVO_MQTT_CLIENT_ID; Standard: die des\n"
      "                              Fensters mit angehängtem -gateway)\n"
      "  --qos 0|1|2                 QoS der Daten (TESSIVO_QOS)\n"
      "  --mqtt-writes               Schreiben über P/N/S/D/set für als beschreibbar markierte\n"
      "                              Details (Einstellung mqtt_writes); Ergebnis auf\n"
      "                              P/N/S/D/set/result\n"
      "  --discovery                 Home-Assistant-Discovery (Einstellung mqtt_discovery)\n"
      "  --fail-on mqtt              mit Rückgabe 4 enden, wenn der Broker die Anmeldung ablehnt\n"
      "                              oder binnen mqtt_connect_timeout_s (Einstellung, 30) nicht\n"
      "                              erreicht wird\n"
      "Alle 60 s P/N/stats (retained): Anfragen, Fehler, Neuverbindungen, Latenz je Struktur.\n\n");
}

// The longest text, with two JSON samples that must stay the same in both languages, since their
// keys are part of the file formats. In the --values sample, the list at 1 fills registers 1 and
// 2, and the FLOAT32 at 100 takes 100 and 101. The literal of four spaces before the line with 100
// joins the next one and is just its indent. ConnectionHelp is appended for --rtu and its line
// options, but it speaks from the master's side: there --ca checks the slave's certificate, here
// it checks those of the masters. Likewise --cert and --key are the slave's own here.
std::string ServeHelp() {
  return std::string(Tr(
             "Usage: tessivo-cli serve (--listen [ADDR:]PORT | --rtu DEVICE ...) [--unit LIST]\n"
             "                         [--values FILE] [--allow LIST] [--read-only] [--log FILE]\n"
             "                         [--tls --cert F --key F --ca F [--roles FILE]]\n"
             "A Modbus slave until SIGINT or SIGTERM (status 0). --listen PORT listens on all\n"
             "addresses, as the window's slave does by default; ADDR:PORT or [ADDR]:PORT on\n"
             "that one address (127.0.0.1:1502, [::1]:1502). --allow lets in only the masters\n"
             "listed (e.g. 192.168.10.0/24,::1), --read-only answers writes with exception 1.\n"
             "--unit takes the units it answers, e.g. 1,2,10-12\n"
             "(each with its own registers). --values presets holding registers and coils:\n"
             "  {\"holding\":{\"0\":1000,\"1\":[1001,1002],\n"
             "    "
             "\"100\":{\"type\":\"FLOAT32\",\"order\":\"BIG_ENDIAN\",\"value\":21.5}},\"coils\":"
             "{\"0\":true}}\n"
             "A simulation file (.tsim, saved by the window's Slave tab) brings its units,\n"
             "values of all four tables, value generators (ticking every tick_ms, 100 ms\n"
             "unless the file says otherwise), injected faults, its gateway exception for\n"
             "units not served and its Lua script; SIGHUP reloads the script.\n"
             "--log FILE appends one JSON line per served request (time, master, unit, fc,\n"
             "address, count, outcome, fault, ms), flushed as it is served. With --stats,\n"
             "SIGUSR1 writes the statistics line at once.\n"
             "--tls serves Modbus/TCP Security (port 802 unless --listen names one) with\n"
             "--cert F --key F (the slave's PEM certificate and key) and --ca F: only masters\n"
             "with a certificate from that CA get in. --roles FILE maps the role in a\n"
             "master's certificate (extension 1.3.6.1.4.1.50316.802.1) to what it may do:\n"
             "  {\"operator\": {\"read\": [\"coils\", \"discrete\", \"input\", \"holding\"],\n"
             "                \"write\": {\"holding\": [[0, 99]]}, \"functions\": [43]},\n"
             "   \"viewer\": {\"read\": [\"holding\", \"input\"]}}\n"
             "Anything else is answered with exception 1 and said on standard error with the\n"
             "certificate's subject. A certificate without a role has --default-role NAME\n"
             "(setting; default). Without --roles every master the CA vouches for may do all.\n\n",
             "Aufruf: tessivo-cli serve (--listen [ADR:]PORT | --rtu GERÄT ...) [--unit LISTE]\n"
             "                          [--values DATEI] [--allow LISTE] [--read-only]\n"
             "                          [--log DATEI]\n"
             "                          [--tls --cert D --key D --ca D [--roles DATEI]]\n"
             "Ein Modbus-Slave bis SIGINT oder SIGTERM (Rückgabe 0). --listen PORT lauscht auf\n"
             "allen Adressen, wie der Slave des Fensters ohne Wahl; ADR:PORT oder [ADR]:PORT\n"
             "nur auf dieser Adresse (127.0.0.1:1502, [::1]:1502). --allow lässt nur die\n"
             "genannten Master zu (z. B. 192.168.10.0/24,::1), --read-only beantwortet\n"
             "Schreibzugriffe mit Ausnahme 1. --unit nimmt die Units, denen er antwortet,\n"
             "z. B. 1,2,10-12 (jede mit eigenen Registern). --values belegt Holding-Register und\n"
             "Coils vor:\n"
             "  {\"holding\":{\"0\":1000,\"1\":[1001,1002],\n"
             "    "
             "\"100\":{\"type\":\"FLOAT32\",\"order\":\"BIG_ENDIAN\",\"value\":21.5}},\"coils\":"
             "{\"0\":true}}\n"
             "Eine Simulationsdatei (.tsim, gespeichert vom Slave-Reiter des Fensters) bringt\n"
             "ihre Units, Werte aller vier Tabellen, Wertgeneratoren (Takt tick_ms, 100 ms,\n"
             "wenn die Datei nichts anderes sagt), injizierte Fehler, ihre Gateway-Ausnahme\n"
             "für nicht bediente Units und ihr Lua-Skript mit; SIGHUP lädt das Skript neu.\n"
             "--log DATEI hängt je bediente Anfrage eine JSON-Zeile an (Zeit, Master, Unit,\n"
             "FC, Adresse, Anzahl, Ergebnis, Fehler, ms), geschrieben sobald bedient. Mit\n"
             "--stats schreibt SIGUSR1 die Statistikzeile sofort.\n"
             "--tls dient Modbus/TCP Security (Port 802, wenn --listen keinen nennt) mit\n"
             "--cert D --key D (PEM-Zertifikat und Schlüssel des Slaves) und --ca D: nur Master\n"
             "mit einem Zertifikat dieser CA kommen herein. --roles DATEI ordnet der Rolle im\n"
             "Zertifikat eines Masters (Erweiterung 1.3.6.1.4.1.50316.802.1) zu, was sie darf:\n"
             "  {\"operator\": {\"read\": [\"coils\", \"discrete\", \"input\", \"holding\"],\n"
             "                \"write\": {\"holding\": [[0, 99]]}, \"functions\": [43]},\n"
             "   \"viewer\": {\"read\": [\"holding\", \"input\"]}}\n"
             "Alles andere wird mit Ausnahme 1 beantwortet und mit dem Inhaber des Zertifikats\n"
             "auf der Standardfehlerausgabe gemeldet. Ein Zertifikat ohne Rolle hat\n"
             "--default-role NAME (Einstellung; default). Ohne --roles darf jeder Master mit\n"
             "einem Zertifikat der CA alles.\n\n")) +
         ConnectionHelp() + CommonHelp() + ExitCodesHelp();
}

// Appends nothing but the exit status table: no device is contacted, and the --format in the usage
// line offers text and json alone, where CommonHelp would also promise csv and ndjson. The first
// field of a text line is the name to hand to --rtu, and tabs separate the fields because product
// names may contain spaces. Names under by-id come first, as they stay with the adapter when
// ttyUSB numbers change after replugging. Each backslash of the registry path is doubled in the
// source and prints once; a single one would start an escape sequence.
std::string PortsHelp() {
  return std::string(Tr(
             "Usage: tessivo-cli ports [--format text|json]\n"
             "The serial ports present, as the window's port list shows them. Linux: the\n"
             "/dev/serial/by-id names, then ttyUSB and ttyACM devices without one, then ttyS\n"
             "ports with a UART; with a USB adapter's manufacturer, product and ids from sysfs.\n"
             "Windows: the COM ports of HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM, with Device\n"
             "Manager's name. Text: one line per port, the name for --rtu, then the device\n"
             "behind it and the adapter, separated by tabs; json: an array of objects with\n"
             "name, device, vendor, product, vendorId, productId and description.\n"
             "Status 5 when the list cannot be read.\n\n",
             "Aufruf: tessivo-cli ports [--format text|json]\n"
             "Die vorhandenen seriellen Ports, wie die Port-Liste des Fensters sie zeigt. Linux:\n"
             "die Namen unter /dev/serial/by-id, dann ttyUSB- und ttyACM-Geräte ohne einen\n"
             "solchen, dann ttyS-Ports mit UART; mit Hersteller, Produkt und IDs eines\n"
             "USB-Adapters aus sysfs. Windows: die COM-Ports aus\n"
             "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM, mit dem Namen aus dem Geräte-Manager.\n"
             "Text: eine Zeile je Port, der Name für --rtu, dann das Gerät dahinter und der\n"
             "Adapter, durch Tabulatoren getrennt; json: ein Array von Objekten mit name,\n"
             "device, vendor, product, vendorId, productId und description.\n"
             "Rückgabe 5, wenn die Liste nicht zu lesen ist.\n\n")) +
         ExitCodesHelp();
}

// Two independent questions share one command, and one answer is enough for status 0, as many
// devices support just one of the two functions. Identification objects may not fit into one
// response; the device then says that more follows, and the reading goes on until it no longer
// does, so the list shown is complete for the chosen read code. The server id is printed in hex
// because the content of the FC 17 answer is left to the device maker and need not be text. The
// quotes round more follows are escaped, as they would end the literal.
std::string InfoHelp() {
  return std::string(Tr(
             "Usage: tessivo-cli info CONNECTION [--read-code 1|2|3]\n"
             "The device's identification objects (FC 43/14, read code 3 = all, read through\n"
             "every \"more follows\" answer) and its server id (FC 17, in hex: the id, the run\n"
             "indicator and any further bytes). Status 0 when either answered.\n\n",
             "Aufruf: tessivo-cli info VERBINDUNG [--read-code 1|2|3]\n"
             "Die Identifikationsobjekte des Geräts (FC 43/14, Lesecode 3 = alle, über jede\n"
             "\"weitere folgen\"-Antwort hinweg) und seine Server-ID (FC 17, in Hex: die ID, die\n"
             "Betriebsanzeige und weitere Bytes). Rückgabe 0, wenn eines antwortete.\n\n")) +
         ConnectionHelp() + CommonHelp() + ExitCodesHelp();
}

// The list in parentheses follows the numbers 11 to 18 in order, so its eight entries must keep
// their places: 11 is bus messages, 12 CRC errors, 13 exceptions, 14 server messages, 15 no
// response, 16 NAK, 17 busy and 18 overruns. Several sub-functions change the device rather than
// read it: 1 restarts its communications, 4 silences it, 10 and 20 clear counters. With 4 the
// missing answer is the expected outcome, not a sign of a broken connection. The data default 00
// 00 suits the reading ones; FF 00 has a meaning of its own with 1.
std::string DiagHelp() {
  return std::string(Tr(
             "Usage: tessivo-cli diag CONNECTION --sub N [--data HEX]\n"
             "One FC 8 request: 0 returns the data (--data, default 00 00), 1 restarts\n"
             "communications (--data FF 00 also clears the event log), 2 the diagnostic register,\n"
             "4 forces listen-only mode (no answer), 10 clears the counters, 11..18 read them\n"
             "(bus messages, CRC errors, exceptions, server messages, no response, NAK, busy,\n"
             "overruns), 20 clears the overrun counter.\n\n",
             "Aufruf: tessivo-cli diag VERBINDUNG --sub N [--data HEX]\n"
             "Eine FC-8-Anfrage: 0 gibt die Daten zurück (--data, Vorgabe 00 00), 1 startet die\n"
             "Kommunikation neu (--data FF 00 leert auch das Ereignisprotokoll), 2 das\n"
             "Diagnoseregister, 4 erzwingt den Nur-Zuhören-Modus (keine Antwort), 10 löscht die\n"
             "Zähler, 11..18 liest sie (Busnachrichten, CRC-Fehler, Exceptions, "
             "Servernachrichten,\n"
             "ohne Antwort, NAK, beschäftigt, Überläufe), 20 löscht den Überlaufzähler.\n\n")) +
         ConnectionHelp() + CommonHelp() + ExitCodesHelp();
}

// The PDU starts at the function code, so the unit id comes from --unit and the framing, such as
// the CRC of RTU, is not part of what is typed. The sample is the question InfoHelp describes: 2B
// is 43 and 0E is 14, followed by read code 1 and the object to start at, 0. The shell needs the
// quotes round it because the bytes are separated by spaces; without them --pdu would receive 2B
// alone. An exception answer is still printed but ends with status 1, so a script can tell it from
// a normal one.
std::string RawHelp() {
  return std::string(Tr(
             "Usage: tessivo-cli raw CONNECTION --pdu \"2B 0E 01 00\"\n"
             "Sends the PDU (function code first, hex bytes) and prints the answer's PDU with\n"
             "the function's name; an exception answer ends with status 1.\n\n",
             "Aufruf: tessivo-cli raw VERBINDUNG --pdu \"2B 0E 01 00\"\n"
             "Sendet die PDU (Funktionscode zuerst, Hex-Bytes) und gibt die PDU der Antwort mit\n"
             "dem Namen der Funktion aus; eine Exception-Antwort endet mit Rückgabe 1.\n\n")) +
         ConnectionHelp() + CommonHelp() + ExitCodesHelp();
}
