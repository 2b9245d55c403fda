// Remote systems in the settings file: an endpoint and how to reach it, never beside what a
// local system answers; a build without gRPC refuses the endpoint.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "host/remote/remote_systems.h"
#include "host/settings/settings_file.h"
#include "host/station/plant_settings.h"

using namespace Hmi;
using namespace Hmi::Host;

namespace {

constexpr char kRemotePlant[] = R"([[system]]
id = 3
endpoint = "plant.example:50051"
connect_timeout_ms = 250
call_timeout_ms = 4000
max_message_bytes = 65536
keepalive_ms = 250
keepalive_timeout_ms = 400
reconnect_backoff_max_ms = 5000
tls_ca = "ca.pem"
tls_cert = "client.pem"
tls_key = "client.key"

[[system]]
id = 4
endpoint = "[::1]:7"
)";

// Has two outcomes by build: without remote support the same text must be refused at its first
// endpoint, with support each value must arrive in the settings.
TEST(RemoteSettings, ReadEveryKeyAndTheDefaults) {
    PlantSettings plant;
    std::string error;
    if (!RemoteSystemsAvailable()) {
        EXPECT_FALSE(ParseSettings(kRemotePlant, "r.toml", PlantSettingKeys(), plant, error));
        EXPECT_EQ(error.rfind("r.toml:3:12: ", 0), 0u) << error;
        EXPECT_NE(error.find("not available in this build"), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(ParseSettings(kRemotePlant, "r.toml", PlantSettingKeys(), plant, error)) << error;
    ASSERT_EQ(plant.systems.size(), 2u);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(plant.systems[0].remote.has_value());
    const RemoteSettings& full = *plant.systems[0].remote;
    EXPECT_EQ(full.endpoint, "plant.example:50051");
    EXPECT_EQ(full.connectTimeoutMs, 250u);
    EXPECT_EQ(full.callTimeoutMs, 4000u);
    EXPECT_EQ(full.maxMessageBytes, 65536u);
    EXPECT_EQ(full.keepaliveMs, 250u);
    EXPECT_EQ(full.keepaliveTimeoutMs, 400u);
    EXPECT_EQ(full.reconnectBackoffMaxMs, 5000u);
    EXPECT_EQ(full.tlsCa, "ca.pem");
    EXPECT_EQ(full.tlsCert, "client.pem");
    EXPECT_EQ(full.tlsKey, "client.key");
    ASSERT_TRUE(plant.systems[1].remote.has_value());
    const RemoteSettings& plain = *plant.systems[1].remote;
    EXPECT_EQ(plain.endpoint, "[::1]:7");
    EXPECT_EQ(plain.connectTimeoutMs, RemoteSettings::kDefaultConnectTimeoutMs);
    EXPECT_EQ(plain.callTimeoutMs, RemoteSettings::kDefaultCallTimeoutMs);
    EXPECT_EQ(plain.maxMessageBytes, RemoteSettings::kDefaultMaxMessageBytes);
    // These three defaults are pinned as plain numbers, while the ones above are compared with
    // their constants: changing a constant above passes here, changing a keepalive or backoff
    // default does not.
    EXPECT_EQ(plain.keepaliveMs, 1000u);
    EXPECT_EQ(plain.keepaliveTimeoutMs, 1000u);
    EXPECT_EQ(plain.reconnectBackoffMaxMs, 1000u);
    EXPECT_TRUE(plain.tlsCa.empty());
}

// Needs no check of the build, since a system without an endpoint has to parse with and without
// gRPC.
TEST(RemoteSettings, ALocalSystemHasNoRemotePart) {
    PlantSettings plant;
    std::string error;
    ASSERT_TRUE(ParseSettings("[[system]]\nid = 1\n", "l.toml", PlantSettingKeys(), plant, error))
        << error;
    EXPECT_FALSE(plant.systems.at(0).remote.has_value());
}

// One faulty settings text and the error it must give; the parameter of the suite below.
struct BadRemote {
    // Names the case: printed by `PrintTo` and, with other characters replaced, the suffix of the
    // test name, so it must be unique among the cases.
    const char* what;
    const char* text;
    // What the message must start with, as "bad.toml:LINE:COLUMN: "; a case may stop after the
    // line when the column does not matter to it.
    const char* location;
    // A part of the message, found anywhere in it, so the rest of the wording may change freely.
    const char* says;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `BadRemote`; without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BadRemote& bad, std::ostream* out) {
    *out << bad.what;
}

class RemoteSettingsErrors : public testing::TestWithParam<BadRemote> {};

// Skipped as a whole without gRPC: the endpoint itself would be refused there, before the message
// a case expects.
TEST_P(RemoteSettingsErrors, NameTheFileTheLineAndWhatIsWrong) {
    if (!RemoteSystemsAvailable()) {
        GTEST_SKIP() << "this build refuses every endpoint";
    }
    const BadRemote& bad = GetParam();
    PlantSettings plant;
    std::string error;
    EXPECT_FALSE(ParseSettings(bad.text, "bad.toml", PlantSettingKeys(), plant, error));
    EXPECT_EQ(error.rfind(bad.location, 0), 0u) << error;
    EXPECT_NE(error.find(bad.says), std::string::npos) << error;
}

// The location tells what is at fault. A bad value is reported where the value starts: in
// `connect_timeout_ms = 0` the key takes 18 columns and the 0 stands at 22. A key that does not
// belong is reported at column 1 of its own line, whether it comes before the endpoint (the fault)
// or after it (the delay). A wrong combination of TLS keys is reported at the endpoint's line,
// 3:1, not at the TLS key. Ports 0 and 65536 lie just outside the valid range.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteSettingsErrors,
    testing::Values(
        BadRemote{"endpoint with hierarchies",
                  "[[system]]\nid = 1\nendpoint = \"h:1\"\n[[system.hierarchy]]\nid = "
                  "[1,0,0,0,0,1]\nname = \"a\"\n",
                  "bad.toml:4:", "\"hierarchy\" belongs in the serving side's settings"},
        BadRemote{"endpoint with a fault",
                  "[[system]]\nid = 1\nfault = \"silent\"\nendpoint = \"h:1\"\n",
                  "bad.toml:3:1: ", "\"fault\" belongs in the serving side's settings"},
        BadRemote{"endpoint with a delay", "[[system]]\nid = 1\nendpoint = \"h:1\"\ndelay_ms = 4\n",
                  "bad.toml:4:1: ", "\"delay_ms\" belongs"},
        BadRemote{"no port", "[[system]]\nid = 1\nendpoint = \"plant\"\n",
                  "bad.toml:3:12: ", "is not HOST:PORT"},
        BadRemote{"port zero", "[[system]]\nid = 1\nendpoint = \"plant:0\"\n",
                  "bad.toml:3:12: ", "is not HOST:PORT"},
        BadRemote{"port too large", "[[system]]\nid = 1\nendpoint = \"plant:65536\"\n",
                  "bad.toml:3:12: ", "is not HOST:PORT"},
        BadRemote{"no host", "[[system]]\nid = 1\nendpoint = \":80\"\n",
                  "bad.toml:3:12: ", "is not HOST:PORT"},
        BadRemote{"bare IPv6", "[[system]]\nid = 1\nendpoint = \"::1:80\"\n",
                  "bad.toml:3:12: ", "is not HOST:PORT"},
        BadRemote{"endpoint not a string", "[[system]]\nid = 1\nendpoint = 80\n",
                  "bad.toml:3:12: ", "endpoint must be a string"},
        BadRemote{"timeout without endpoint", "[[system]]\nid = 1\ncall_timeout_ms = 5\n",
                  "bad.toml:3:1: ", "call_timeout_ms needs an endpoint"},
        BadRemote{"connect timeout zero",
                  "[[system]]\nid = 1\nendpoint = \"h:1\"\nconnect_timeout_ms = 0\n",
                  "bad.toml:4:22: ", "connect_timeout_ms must be between 1"},
        BadRemote{"message bound too small",
                  "[[system]]\nid = 1\nendpoint = \"h:1\"\nmax_message_bytes = 10\n",
                  "bad.toml:4:21: ", "max_message_bytes must be between 1024"},
        BadRemote{"keepalive too often",
                  "[[system]]\nid = 1\nendpoint = \"h:1\"\nkeepalive_ms = 50\n",
                  "bad.toml:4:16: ", "keepalive_ms must be 0 (no keepalive) or at least 100"},
        BadRemote{"keepalive timeout too short",
                  "[[system]]\nid = 1\nendpoint = \"h:1\"\nkeepalive_timeout_ms = 10\n",
                  "bad.toml:4:24: ", "keepalive_timeout_ms must be between 100"},
        BadRemote{"backoff cap too short",
                  "[[system]]\nid = 1\nendpoint = \"h:1\"\nreconnect_backoff_max_ms = 0\n",
                  "bad.toml:4:28: ", "reconnect_backoff_max_ms must be between 100"},
        BadRemote{"keepalive without endpoint", "[[system]]\nid = 1\nkeepalive_ms = 500\n",
                  "bad.toml:3:1: ", "keepalive_ms needs an endpoint"},
        BadRemote{"client certificate without a CA",
                  "[[system]]\nid = 1\nendpoint = \"h:1\"\ntls_cert = \"c\"\ntls_key = \"k\"\n",
                  "bad.toml:3:1: ", "tls_cert and tls_key need tls_ca"},
        BadRemote{"certificate without its key",
                  "[[system]]\nid = 1\nendpoint = \"h:1\"\ntls_ca = \"a\"\ntls_cert = \"c\"\n",
                  "bad.toml:3:1: ", "tls_cert and tls_key go together"}),
    [](const testing::TestParamInfo<BadRemote>& param) {
        // GoogleTest takes only letters, digits and underscores in a parameter's name, so "no
        // port" becomes "no_port". Two descriptions that differ only in punctuation would end up
        // as the same name, which it refuses.
        std::string name = param.param.what;
        for (char& c : name) {
            // The cast matters: `isalnum` is undefined for a negative `char`.
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

}  // namespace
