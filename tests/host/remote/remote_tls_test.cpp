// TLS and mutual TLS between a client and serve, with certificates made for the test by openssl
// in the test's own folder; a client that cannot show a valid certificate is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "remote_fixture.h"

namespace Hmi {
namespace RemoteTest {
namespace {

// openssl from PATH; empty when there is none.
std::string FindOpenssl() {
    // May be null when the variable is not set; building the stream from a null pointer would be
    // undefined, hence the fallback folders below.
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    // Folders are tried in the order of PATH and the first hit wins, as in a shell.
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / "openssl";
        // An empty entry, as between two colons, would make the candidate a bare "openssl" in the
        // working directory, so it is passed over.
        if (!folder.empty() && fs::exists(candidate)) {
            return candidate.string();
        }
    }
    return std::string();
}

// Gives every test two authorities that know nothing of each other and three certificates: server
// and client signed by "ca", which both sides trust, and intruder signed by "stranger", which
// neither does.
class RemoteTls : public RemoteProcess {
  protected:
    // Authorities come first, because signing a certificate reads the authority's key and
    // certificate files. The skip returns from here and keeps the test body from running.
    void SetUp() override {
        m_openssl = FindOpenssl();
        if (m_openssl.empty()) {
            GTEST_SKIP() << "no openssl (scripts/install-deps.sh installs it)";
        }
        MakeAuthority("ca");
        MakeAuthority("stranger");
        MakeCertificate("server", "ca", "serverAuth");
        MakeCertificate("client", "ca", "clientAuth");
        MakeCertificate("intruder", "stranger", "clientAuth");
    }

    // Takes the arguments by value to put the program in front of them. The assertion leaves only
    // this function, so a caller goes on to its next command, but a fatal failure during SetUp
    // still keeps the test body from running.
    void OpenSsl(std::vector<std::string> args) {
        args.insert(args.begin(), m_openssl);
        const fs::path log = m_folder / "openssl.log";
        ASSERT_EQ(Platform::RunProgram(args, log.string(), log.string()), 0) << ReadFile(log);
    }

    std::string File(const std::string& name) { return (m_folder / name).string(); }

    // `-x509` makes the certificate self-signed, and `-nodes` leaves the key unencrypted, so that
    // openssl never asks for a passphrase.
    void MakeAuthority(const std::string& name) {
        OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", File(name + ".key"), "-out", File(name + ".pem"), "-days",
                 "2", "-subj", "/CN=" + name + " test authority"});
    }

    // Three steps: the extensions file, a key with its signing request, and the authority's
    // signature. `usage` limits the certificate to one role, serverAuth or clientAuth.
    void MakeCertificate(const std::string& name, const std::string& authority,
                         const std::string& usage) {
        // A client checks the server's certificate against the address it dialled, so the loopback
        // address must be among the alternative names.
        const fs::path extensions =
            Write(name + ".ext",
                  "basicConstraints = CA:FALSE\nsubjectAltName = IP:127.0.0.1, DNS:localhost\n"
                  "extendedKeyUsage = " +
                      usage + "\n");
        OpenSsl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", File(name + ".key"), "-out", File(name + ".csr"), "-subj",
                 "/CN=" + name});
        // The extensions are given here because signing does not take them from the request by
        // default. The explicit serial spares openssl a serial file.
        OpenSsl({"x509", "-req", "-in", File(name + ".csr"), "-CA", File(authority + ".pem"),
                 "-CAkey", File(authority + ".key"), "-set_serial", std::to_string(++m_serial),
                 "-days", "2", "-extfile", extensions.string(), "-out", File(name + ".pem")});
    }

    // With `mutual` the server gets "ca" as the authority for client certificates, which is what
    // shuts the intruder out.
    std::vector<std::string> ServerTls(bool mutual) {
        std::vector<std::string> options = {"--tls-cert", File("server.pem"), "--tls-key",
                                            File("server.key")};
        if (mutual) {
            options.push_back("--tls-client-ca");
            options.push_back(File("ca.pem"));
        }
        return options;
    }

    // A refused handshake fails the connection at once, saying why: no case waits for this.
    static std::string ConnectTimeout(bool /*reads*/) { return "connect_timeout_ms = 10000\n"; }

    // The client trusts "ca" in every case; an empty `identity` leaves it without a certificate of
    // its own.
    std::string ClientTls(const std::string& identity, bool reads) {
        std::string text = ConnectTimeout(reads) + "tls_ca = \"" + File("ca.pem") + "\"\n";
        if (!identity.empty()) {
            text += "tls_cert = \"" + File(identity + ".pem") + "\"\ntls_key = \"" +
                    File(identity + ".key") + "\"\n";
        }
        return text;
    }

    std::string m_openssl;
    // Raised before each use: server gets 1, client 2 and intruder 3.
    int m_serial = 0;
};

struct TlsCase {
    const char* name;
    bool serverTls;        // the server speaks TLS at all
    bool mutual;           // the server asks for a client certificate
    bool clientTls;        // the client speaks TLS at all
    const char* identity;  // the client's certificate: "client", "intruder" or none
    // Whether the read must succeed: exit status 0 and the record, or else 3 and one failed
    // callback.
    bool reads;
};

// Each case starts a server of its own, so a refused handshake cannot affect the next case.
TEST_F(RemoteTls, OnlyAClientThatTrustsTheServerAndShowsAValidCertificateReads) {
    const std::string plant =
        "[[system]]\nid = 1\n[[system.hierarchy]]\nid = [1, 0, 0, 0, 0, 1]\nname = \"Secure\"\n";
    const TlsCase cases[] = {
        {"TLS", true, false, true, "", true},
        {"plain client, TLS server", true, false, false, "", false},
        {"TLS client, plain server", false, false, true, "", false},
        {"mutual TLS", true, true, true, "client", true},
        {"mutual TLS, no client certificate", true, true, true, "", false},
        {"mutual TLS, a certificate of another authority", true, true, true, "intruder", false},
    };
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Serve> serve =
            StartServe(plant, c.serverTls ? ServerTls(c.mutual) : std::vector<std::string>());
        ASSERT_FALSE(serve->Address().empty());
        const std::string extra =
            c.clientTls ? ClientTls(c.identity, c.reads) : ConnectTimeout(c.reads);
        Outcome run;
        const Json document = Read(RemoteClient(1, serve->Address(), extra), {}, run);
        EXPECT_EQ(run.status, c.reads ? 0 : 3) << Context(run);
        // Fatal, since the lines below index the first callback; a refused connection must also
        // give exactly one.
        ASSERT_EQ(document["callbacks"].size(), 1u) << Context(run);
        EXPECT_EQ(document["callbacks"][0]["hmiErrorCode"], c.reads ? kOk : kSystemNotAvailable);
        if (c.reads) {
            EXPECT_EQ(document["callbacks"][0]["records"][0]["name"], "Secure");
        } else {
            // One line, naming the endpoint, says why.
            const std::string said = "hmi-host: " + serve->Address() + ": cannot connect";
            // First and last occurrence are the same only when there is at most one; both are
            // `npos` when there is none, so the next line is needed too.
            EXPECT_EQ(run.err.find(said), run.err.rfind(said)) << Context(run);
            EXPECT_NE(run.err.find(said), std::string::npos) << Context(run);
        }
        // A refused client must not harm the server, which still ends with 0. Its messages are
        // read below after it has stopped.
        EXPECT_EQ(serve->Stop(false), 0);
        // No key material in what either side says.
        for (const std::string& said : {run.out, run.err, serve->Errors()}) {
            // Matches the PEM header of a private key whether or not it names the algorithm, as in
            // "EC PRIVATE KEY".
            EXPECT_EQ(said.find("PRIVATE KEY"), std::string::npos) << said;
            EXPECT_EQ(said.find("BEGIN CERTIFICATE"), std::string::npos) << said;
        }
    }
}

// The server is up with a valid certificate, so the failure comes from the client's own file
// alone; it ends like a refused connection, with status 3.
TEST_F(RemoteTls, AMissingCertificateFileIsNamedAndTheCallFails) {
    const std::unique_ptr<Serve> serve = StartServe("[[system]]\nid = 1\n", ServerTls(false));
    Outcome run;
    const Json document = Read(
        RemoteClient(1, serve->Address(), "tls_ca = \"" + File("nowhere.pem") + "\"\n"), {}, run);
    EXPECT_EQ(run.status, 3) << Context(run);
    EXPECT_EQ(document["callbacks"][0]["hmiErrorCode"], kSystemNotAvailable);
    EXPECT_NE(run.err.find(File("nowhere.pem") + ": cannot read tls_ca file: "), std::string::npos)
        << Context(run);
}

}  // namespace
}  // namespace RemoteTest
}  // namespace Hmi
