// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/tls_certs.hpp"

#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace {

// Builds a small set of test keys and certificates by running openssl once per step. Two
// self-signed CAs come first, then a key, a request and a signed certificate for each table row,
// and last an encrypted copy of one key. The steps pass their results on as files in one
// directory, found by name, so their order matters. A step counts as done only on exit status 0,
// and the first failure ends the work with false.
bool Run(const std::vector<std::string>& args) {
  // Starts as a failure, so a run that leaves the status unset doesn't pass for success.
  int status = -1;
  RunProgram(args, status);
  return status == 0;
}

bool NewKeyAndRequest(const std::string& d, const std::string& name, const std::string& cn) {
  return Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-subj", "/CN=" + cn, "-keyout", d + "/" + name + ".key", "-out",
              d + "/" + name + ".csr"});
}

// Needs the .csr from NewKeyAndRequest and the CA's .crt and .key from MakeCa. The extensions come
// from a file of their own, as the request carries only the subject name.
bool Sign(const std::string& d, const std::string& name, const std::string& ca,
          const std::string& extensions, const std::string& days) {
  const std::string ext = d + "/" + name + ".ext";
  // The temporary stream closes at the end of this statement, so the text is on file before
  // openssl reads it.
  std::ofstream(ext) << extensions;
  return Run({"openssl", "x509", "-req", "-in", d + "/" + name + ".csr", "-CA",
              d + "/" + ca + ".crt", "-CAkey", d + "/" + ca + ".key", "-CAcreateserial", "-days",
              days, "-extfile", ext, "-out", d + "/" + name + ".crt"});
}

bool MakeCa(const std::string& d, const std::string& name, const std::string& cn) {
  return Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
              "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=" + cn,
              "-keyout", d + "/" + name + ".key", "-out", d + "/" + name + ".crt"});
}

}  // namespace

bool MakeTlsCertificates(const TempDir& dir) {
  if (!OnPath("openssl")) return false;
  const std::string d = dir.path().string();
  const std::string client = "extendedKeyUsage=clientAuth\n";
  // role("viewer") gives two lines: the client usage, then the role extension holding the string
  // viewer.
  const auto role = [&](const char* name) {
    return client + "1.3.6.1.4.1.50316.802.1=ASN1:UTF8String:" + name + "\n";
  };
  struct Leaf {
    const char* name;
    const char* cn;
    const char* ca;
    std::string extensions;
    const char* days;
  };
  // "expired" and "foreign" carry the same role as "operator", so a refusal of them points to the
  // date or the signer and not to the role.
  const std::vector<Leaf> leaves = {
      {"server", "localhost", "ca",
       "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n", "2"},
      {"elsewhere", "plc.example", "ca",
       "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:plc.example,IP:10.0.0.1\n", "2"},
      {"operator", "operator-client", "ca", role("operator"), "2"},
      {"viewer", "viewer-client", "ca", role("viewer"), "2"},
      {"norole", "plain-client", "ca", client, "2"},
      {"expired", "expired-client", "ca", role("operator"), "-1"},
      {"foreign", "foreign-client", "other-ca", role("operator"), "2"},
  };
  if (!MakeCa(d, "ca", "Tessivo Test CA") || !MakeCa(d, "other-ca", "Other Test CA")) return false;
  for (const Leaf& leaf : leaves) {
    if (!NewKeyAndRequest(d, leaf.name, leaf.cn) ||
        !Sign(d, leaf.name, leaf.ca, leaf.extensions, leaf.days)) {
      return false;
    }
  }
  // Reads operator.key, so it has to come after the loop that makes it.
  return Run({"openssl", "pkey", "-in", d + "/operator.key", "-aes256", "-passout", "pass:s3cret",
              "-out", d + "/locked.key"});
}
