// lumitraxd end to end: the real service against lumitrax-sim on a pseudo-terminal, driven by
// curl. What reaches the controller is read from the simulator's transcript.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "service_process.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kJson = {"-H", "Content-Type: application/json"};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

QJsonObject Object(const std::string& body) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

std::vector<std::string> Put(const std::string& url, const std::string& body) {
    // No "Expect: 100-continue" wait for a long body.
    std::vector<std::string> a = {"-X", "PUT", "-H", "Expect:"};
    a.insert(a.end(), kJson.begin(), kJson.end());
    a.insert(a.end(), {"--data-binary", body, url});
    return a;
}

// Waits until the file holds text (the simulator writes its transcript as commands arrive).
bool FileGets(const std::string& path, const std::string& text, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReadFile(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Waits until GET url answers with status (a service opens its controllers in the background).
bool Answers(const std::string& url, int status, const std::string& bodyPart = {},
             std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const CurlResult r = Curl({url});
        if (r.status == status && r.body.find(bodyPart) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// A systemd notify socket of the test's own: a datagram socket at a path, with what arrives
// kept one message at a time.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    bool bound() const { return bound_; }
    // Reads until a message holding line (a whole line of it) arrives; whether one did.
    bool WaitFor(const std::string& line, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (; seen_ < messages_.size(); ++seen_) {
                if (("\n" + messages_[seen_] + "\n").find("\n" + line + "\n") != std::string::npos) {
                    ++seen_;
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 0) messages_.emplace_back(buf, static_cast<std::size_t>(n));
        }
    }
    // Takes what has arrived so far as seen: a later WaitFor looks only at what comes next.
    void Drain() {
        for (pollfd p{fd_, POLLIN, 0}; poll(&p, 1, 0) > 0; p.revents = 0) {
            char buf[4096];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            messages_.emplace_back(buf, static_cast<std::size_t>(n));
        }
        seen_ = messages_.size();
    }
    std::string All() const {
        std::string out;
        for (const std::string& m : messages_) out += m + " | ";
        return out;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::vector<std::string> messages_;
    std::size_t seen_ = 0;
};

// Sets an environment variable for the children started in its scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

// A configuration in dir with one controller, "top", on the simulator.
std::string OneControllerConfig(const QTemporaryDir& dir, const SimProcess& sim) {
    const std::string config = dir.filePath("d.toml").toStdString();
    WriteFile(config, "listen = \"127.0.0.1:0\"\n[controllers.top]\ntarget = \"" + sim.devicePath() + "\"\n");
    return config;
}

// One simulator and one service over it for the suite, with a recipe folder and a record.
class ServiceE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        transcript_ = Path("transcript.txt");
        sim_ = new SimProcess({"--transcript", transcript_});
        ASSERT_FALSE(sim_->devicePath().empty());
        QDir(QString::fromStdString(Path(""))).mkdir("recipes");
        WriteFile(Path("recipes/bright.toml"), "name = \"bright\"\nbrightness = [300, 301]\non = [1, 2]\n");
        WriteFile(Path("lumitraxd.toml"), "listen = \"127.0.0.1:0\"\nrecipes = \"" + Path("recipes") +
                                              "\"\nrecord = \"" + Path("record.jsonl") +
                                              "\"\n[controllers.top]\ntarget = \"" + sim_->devicePath() + "\"\n");
        service_ = new ServiceProcess({"--config", Path("lumitraxd.toml")});
        ASSERT_FALSE(service_->url().empty()) << service_->ErrorOutput();
        // Connected, and its identity read: the service's own queries are over.
        ASSERT_TRUE(Answers(service_->url() + "/api/v1/controllers", 200, "\"identity\"")) << service_->ErrorOutput();
    }
    static void TearDownTestSuite() {
        delete service_;
        delete sim_;
        delete dir_;
    }
    static std::string Path(const std::string& name) { return dir_->filePath(QString::fromStdString(name)).toStdString(); }
    static std::string Url(const std::string& path) { return service_->url() + path; }

    static QTemporaryDir* dir_;
    static SimProcess* sim_;
    static ServiceProcess* service_;
    static std::string transcript_;
};

QTemporaryDir* ServiceE2E::dir_ = nullptr;
SimProcess* ServiceE2E::sim_ = nullptr;
ServiceProcess* ServiceE2E::service_ = nullptr;
std::string ServiceE2E::transcript_;

TEST_F(ServiceE2E, PutChannelReachesTheWireAndTheStateReadsItBack) {
    const CurlResult r = Curl(Put(Url("/api/v1/controllers/top/channels/3"), R"({"brightness": 700, "on": true})"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(FileGets(transcript_, "# 2 700\n")) << ReadFile(transcript_);

    const CurlResult off = Curl(Put(Url("/api/v1/controllers/top/channels/3"), R"({"on": false})"));
    ASSERT_EQ(off.status, 200) << off.body;

    const CurlResult state = Curl({Url("/api/v1/controllers/top")});
    ASSERT_EQ(state.status, 200);
    const QJsonObject ch3 = Object(state.body)["state"].toObject()["channels"].toArray().at(2).toObject();
    EXPECT_EQ(ch3["channel"].toInt(), 3);
    EXPECT_EQ(ch3["brightness"].toInt(), 700);
    EXPECT_FALSE(ch3["on"].toBool());

    const CurlResult status = Curl({Url("/api/v1/controllers/top/status")});
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(Object(status.body)["connection"].toString(), "connected");
    EXPECT_TRUE(Object(status.body)["io"].toObject().contains("out0"));
}

TEST_F(ServiceE2E, WholeBrightnessListAndOnListReachTheWire) {
    // The simulated model has 8 channels.
    const CurlResult r = Curl(Put(Url("/api/v1/controllers/top/channels"),
                                  R"({"brightness": [201, 202, 203, 204, 205, 206, 207, 208], "on": [1, 8]})"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(FileGets(transcript_, "# 7 208\n"));
    EXPECT_TRUE(FileGets(transcript_, "setonex 00000081"));
}

// On a controller in packet mode a value for every channel goes out as one binary packet, not
// sixteen paced commands; the metrics count what was written.
TEST(ServiceStart, SixteenBrightnessValuesGoOutAsOnePacket) {
    QTemporaryDir dir;
    const std::string transcript = dir.filePath("t.txt").toStdString();
    SimProcess sim({"--channels", "16", "--packet", "1", "--transcript", transcript});
    ASSERT_FALSE(sim.devicePath().empty());
    ServiceProcess service({"--config", OneControllerConfig(dir, sim)});
    ASSERT_FALSE(service.url().empty()) << service.ErrorOutput();
    ASSERT_TRUE(Answers(service.url() + "/api/v1/controllers", 200, "\"identity\"")) << service.ErrorOutput();
    const auto sent = [&] {
        const std::string m = Curl({service.url() + "/metrics"}).body;
        const std::string key = "lumitraxd_commands_sent_total{controller=\"top\"} ";
        const auto at = m.find(key);
        return at == std::string::npos ? -1L : std::stol(m.substr(at + key.size()));
    };
    const long before = sent();
    ASSERT_GT(before, 0);
    const CurlResult r = Curl(Put(service.url() + "/api/v1/controllers/top/channels",
                                  R"({"brightness": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1024]})"));
    ASSERT_EQ(r.status, 200) << r.body;
    // Channel 16's 1024, big-endian, then the end byte.
    EXPECT_TRUE(FileGets(transcript, " 04 00 fd\n")) << ReadFile(transcript);
    EXPECT_EQ(ReadFile(transcript).find("\n# "), std::string::npos) << ReadFile(transcript);
    EXPECT_GT(sent(), before);
    const QJsonArray channels =
        Object(Curl({service.url() + "/api/v1/controllers/top"}).body)["state"].toObject()["channels"].toArray();
    ASSERT_EQ(channels.size(), 16);
    EXPECT_EQ(channels.at(15).toObject()["brightness"].toInt(), 1024);
}

TEST_F(ServiceE2E, EachWriteRouteReachesTheWire) {
    const auto post = [](const std::string& url) { return std::vector<std::string>{"-X", "POST", url}; };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* sent;      // the command line the simulator received
        const char* answered;  // a part of the answer
    };
    const std::vector<Case> cases = {
        {"trigger row", Put(Url("/api/v1/controllers/top/triggers/2"),
                            R"({"enable": true, "edge": "negative", "delay_us": 100, "on_us": 50})"),
         "settrigger 1 ", "\"done\":true"},
        {"outputs", Put(Url("/api/v1/controllers/top/outputs"), R"({"out0": true, "out1": true})"), "setoutportall 3\n",
         "\"done\":true"},
        {"save bright memory", post(Url("/api/v1/controllers/top/memories/bright/2/save")), "savebright 2\n",
         "\"memory\":2"},
        {"load bright memory", post(Url("/api/v1/controllers/top/memories/bright/2/load")), "loadbright 2\n",
         "\"channels\":[{"},
        {"load trigger memory", post(Url("/api/v1/controllers/top/memories/trigger/0/load")), "loadtrigger 0\n",
         "\"triggers\":[{"},
    };
    for (const Case& c : cases) {
        const std::string before = ReadFile(transcript_);
        const CurlResult r = Curl(c.args);
        EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
        EXPECT_NE(r.body.find(c.answered), std::string::npos) << c.name << ": " << r.body;
        EXPECT_NE(ReadFile(transcript_).find(c.sent, before.size()), std::string::npos) << c.name;
    }
    const CurlResult status = Curl({Url("/api/v1/controllers/top/status")});
    EXPECT_TRUE(Object(status.body)["io"].toObject()["out1"].toBool()) << status.body;
}

TEST_F(ServiceE2E, BadRequestsGetTheirStatusAndWriteNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const std::string channel = Url("/api/v1/controllers/top/channels/2");
    const std::string huge = "{\"brightness\": 1, \"pad\": \"" + std::string(70000, 'x') + "\"}";
    const std::vector<Case> cases = {
        {"above range", Put(channel, R"({"brightness": 1025})"), 400},
        {"below range", Put(channel, R"({"brightness": -1})"), 400},
        {"fraction", Put(channel, R"({"brightness": 1.5})"), 400},
        {"string for number", Put(channel, R"({"brightness": "512"})"), 400},
        {"number for boolean", Put(channel, R"({"on": 1})"), 400},
        {"unknown field", Put(channel, R"({"brightness": 5, "color": 1})"), 400},
        {"nothing to do", Put(channel, R"({})"), 400},
        {"not JSON", Put(channel, R"({"brightness": )"), 400},
        {"JSON but not an object", Put(channel, R"([1, 2])"), 400},
        {"wrong content type", {"-X", "PUT", "-H", "Content-Type: text/plain", "--data", R"({"brightness": 5})", channel}, 415},
        {"huge body", Put(channel, huge), 413},
        {"channel 17", Put(Url("/api/v1/controllers/top/channels/17"), R"({"brightness": 5})"), 400},
        {"channel 0", Put(Url("/api/v1/controllers/top/channels/0"), R"({"brightness": 5})"), 400},
        {"17 values", Put(Url("/api/v1/controllers/top/channels"), R"({"brightness": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]})"), 400},
        {"16 values for 8 channels", Put(Url("/api/v1/controllers/top/channels"), R"({"brightness": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]})"), 400},
        {"on channel 9 of 8", Put(Url("/api/v1/controllers/top/channels"), R"({"brightness": [1], "on": [9]})"), 400},
        {"one bad value of 16", Put(Url("/api/v1/controllers/top/channels"),
                                    R"({"brightness": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,2000]})"), 400},
        {"on list channel 0", Put(Url("/api/v1/controllers/top/channels"), R"({"on": [0]})"), 400},
        {"trigger delay 0", Put(Url("/api/v1/controllers/top/triggers/1"),
                                R"({"enable": true, "edge": "positive", "delay_us": 0, "on_us": 5})"), 400},
        {"trigger edge", Put(Url("/api/v1/controllers/top/triggers/1"),
                             R"({"enable": true, "edge": "up", "delay_us": 1, "on_us": 5})"), 400},
        {"trigger row 5", Put(Url("/api/v1/controllers/top/triggers/5"),
                              R"({"enable": true, "edge": "positive", "delay_us": 1, "on_us": 5})"), 400},
        {"outputs half", Put(Url("/api/v1/controllers/top/outputs"), R"({"out0": true})"), 400},
        {"memory 10", {"-X", "POST", Url("/api/v1/controllers/top/memories/bright/10/save")}, 400},
        {"GET on a write route", {Url("/api/v1/controllers/top/outputs")}, 405},
    };
    const std::string before = ReadFile(transcript_);
    for (const Case& c : cases) {
        const CurlResult r = Curl(c.args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        const QJsonObject error = Object(r.body)["error"].toObject();
        EXPECT_FALSE(error["kind"].toString().isEmpty()) << c.name << ": " << r.body;
        EXPECT_FALSE(error["message"].toString().isEmpty()) << c.name << ": " << r.body;
    }
    // A query that reaches the wire after them all: nothing of the bad requests came before it.
    ASSERT_EQ(Curl({Url("/api/v1/controllers/top/status")}).status, 200);
    ASSERT_TRUE(FileGets(transcript_, before + "geterrstatus\n")) << ReadFile(transcript_).substr(before.size());
}

TEST_F(ServiceE2E, UnknownNamesAre404) {
    for (const std::string path : {"/api/v1/controllers/nope", "/api/v1/controllers/nope/status", "/api/v1/nothing",
                                   "/nothing", "/api/v1/recipes/nope", "/api/v1/controllers/top/channels/3/x"}) {
        const CurlResult r = Curl({Url(path)});
        EXPECT_EQ(r.status, 404) << path << ": " << r.body;
        EXPECT_EQ(Object(r.body)["error"].toObject()["kind"].toString(), "not found") << path;
    }
    const CurlResult put = Curl(Put(Url("/api/v1/controllers/nope/channels/1"), R"({"on": true})"));
    EXPECT_EQ(put.status, 404) << put.body;
    const CurlResult recipe = Curl({"-X", "POST", "-H", "Content-Type: application/json", "--data",
                                    R"({"recipe": "nope"})", Url("/api/v1/controllers/top/recipe")});
    EXPECT_EQ(recipe.status, 404) << recipe.body;
}

TEST_F(ServiceE2E, ForeignOriginsAndHostsAreRefused) {
    const std::string url = Url("/api/v1/controllers/top/channels/4");
    const std::string host = service_->url().substr(std::string("http://").size());
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"another origin", {"-H", "Origin: http://evil.example"}, 403},
        {"same host, other port", {"-H", "Origin: http://127.0.0.1:1"}, 403},
        {"null origin", {"-H", "Origin: null"}, 403},
        {"a rebound name", {"-H", "Host: evil.example:80"}, 403},
        {"own origin", {"-H", "Origin: http://" + host}, 200},
        {"localhost name", {"-H", "Host: localhost"}, 200},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.headers;
        const auto put = Put(url, R"({"brightness": 44})");
        args.insert(args.end(), put.begin(), put.end());
        EXPECT_EQ(Curl(args).status, c.status) << c.name;
    }
}

TEST_F(ServiceE2E, EventStreamShowsAChangeWithItsClient) {
    CurlStream events(Url("/api/v1/events"));
    ASSERT_TRUE(events.WaitFor("event: hello", 10s)) << events.output();
    ASSERT_EQ(Curl(Put(Url("/api/v1/controllers/top/channels/5"), R"({"brightness": 555})")).status, 200);
    ASSERT_TRUE(events.WaitFor("channel 5 brightness 555", 10s)) << events.output();
    EXPECT_NE(events.output().find("event: change"), std::string::npos);
    EXPECT_NE(events.output().find("\"client\":\"127.0.0.1\""), std::string::npos);
    // Without ?traffic=1 the wire's lines stay out.
    EXPECT_EQ(events.output().find("event: traffic"), std::string::npos);

    CurlStream traffic(Url("/api/v1/events?traffic=1"));
    ASSERT_TRUE(traffic.WaitFor("event: hello", 10s));
    ASSERT_EQ(Curl(Put(Url("/api/v1/controllers/top/channels/5"), R"({"brightness": 556})")).status, 200);
    EXPECT_TRUE(traffic.WaitFor("\"line\":\"# 4 556\"", 10s)) << traffic.output();
}

// Event-stream clients that go away mid-stream give their worker back: more of them than the
// server has workers leave it answering, and the stream still works for the next one.
TEST_F(ServiceE2E, StreamClientsThatLeaveHoldNoWorker) {
    for (int i = 0; i < 24; ++i) {
        CurlStream gone(Url("/api/v1/events"));
        ASSERT_TRUE(gone.WaitFor("event: hello", 10s)) << i;
    }
    EXPECT_TRUE(Answers(Url("/healthz"), 200));
    CurlStream events(Url("/api/v1/events"));
    ASSERT_TRUE(events.WaitFor("event: hello", 10s));
    ASSERT_EQ(Curl(Put(Url("/api/v1/controllers/top/channels/5"), R"({"brightness": 55})")).status, 200);
    EXPECT_TRUE(events.WaitFor("channel 5 brightness 55", 10s)) << events.output();
}

// Each write's event carries the values it set: a client (the web panel) shows them without
// reading the controller back.
TEST_F(ServiceE2E, ChangeEventCarriesTheValuesSet) {
    CurlStream events(Url("/api/v1/events"));
    ASSERT_TRUE(events.WaitFor("event: hello", 10s)) << events.output();
    struct Case {
        std::vector<std::string> request;
        std::string set;  // as the event's JSON has it (keys sorted)
    };
    const std::vector<Case> cases = {
        {Put(Url("/api/v1/controllers/top/channels/7"), R"({"brightness": 321, "on": true})"),
         R"("set":{"brightness":321,"channel":7,"on":true})"},
        {Put(Url("/api/v1/controllers/top/channels/7"), R"({"on": false})"), R"("set":{"channel":7,"on":false})"},
        {Put(Url("/api/v1/controllers/top/channels"), R"({"brightness": [9, 8], "on": [2]})"),
         R"("set":{"brightness":[9,8],"on":[2]})"},
        {Put(Url("/api/v1/controllers/top/triggers/2"), R"({"enable": true, "edge": "negative", "delay_us": 70, "on_us": 30})"),
         R"("set":{"delay_us":70,"edge":"negative","enable":true,"on_us":30,"trigger":2})"},
        {Put(Url("/api/v1/controllers/top/outputs"), R"({"out0": false, "out1": true})"), R"("set":{"out0":false,"out1":true})"},
        {{"-X", "POST", Url("/api/v1/controllers/top/memories/bright/4/load")}, R"("set":{"channels":[{"brightness":)"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Curl(c.request).status, 200) << c.set;
        EXPECT_TRUE(events.WaitFor(c.set, 10s)) << c.set << "\n" << events.output();
    }
    // A save changes no value a client shows.
    ASSERT_EQ(Curl({"-X", "POST", Url("/api/v1/controllers/top/memories/bright/4/save")}).status, 200);
    ASSERT_TRUE(events.WaitFor("save bright memory 4", 10s)) << events.output();
    const std::string& out = events.output();
    EXPECT_EQ(out.substr(out.find("save bright memory 4")).find("\"set\""), std::string::npos) << out;
}

TEST_F(ServiceE2E, RecipeIsAppliedVerifiedAndRecorded) {
    const CurlResult list = Curl({Url("/api/v1/recipes")});
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(Object(list.body)["recipes"].toArray().at(0).toObject()["name"].toString(), "bright");

    const CurlResult r = Curl({"-X", "POST", "-H", "Content-Type: application/json", "--data", R"({"recipe": "bright"})",
                               Url("/api/v1/controllers/top/recipe")});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Object(r.body)["recipe"].toObject()["result"].toString(), "verified") << r.body;
    const std::string record = ReadFile(Path("record.jsonl"));
    EXPECT_NE(record.find("bright"), std::string::npos) << record;

    const CurlResult state = Curl({Url("/api/v1/controllers/top")});
    const QJsonArray channels = Object(state.body)["state"].toObject()["channels"].toArray();
    EXPECT_EQ(channels.at(1).toObject()["brightness"].toInt(), 301);
    EXPECT_FALSE(channels.at(2).toObject()["on"].toBool());
}

TEST_F(ServiceE2E, HealthReadinessAndMetrics) {
    EXPECT_EQ(Curl({Url("/healthz")}).status, 200);
    const CurlResult ready = Curl({Url("/readyz")});
    EXPECT_EQ(ready.status, 200) << ready.body;
    const CurlResult metrics = Curl({Url("/metrics")});
    ASSERT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.body.find("lumitraxd_connected{controller=\"top\"} 1"), std::string::npos) << metrics.body;
    EXPECT_NE(metrics.body.find("lumitraxd_requests_total{route=\"/healthz\",code=\"200\"}"), std::string::npos);
}

// A controller that is not there holds up neither the start nor the others, and readyz says so.
TEST(ServiceStart, MissingControllerLeavesTheOthersWorkingAndNotReady) {
    QTemporaryDir dir;
    SimProcess sim({});
    ASSERT_FALSE(sim.devicePath().empty());
    const std::string config = dir.filePath("d.toml").toStdString();
    WriteFile(config, "listen = \"127.0.0.1:0\"\n[controllers.gone]\ntarget = \"" +
                          dir.filePath("no-such-tty").toStdString() + "\"\n[controllers.here]\ntarget = \"" +
                          sim.devicePath() + "\"\n");
    ServiceProcess service({"--config", config});
    ASSERT_FALSE(service.url().empty()) << service.ErrorOutput();
    ASSERT_TRUE(Answers(service.url() + "/api/v1/controllers/here/status", 200)) << service.ErrorOutput();
    const CurlResult ready = Curl({service.url() + "/readyz"});
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(Object(ready.body)["not_connected"].toArray(), QJsonArray{"gone"}) << ready.body;
    const CurlResult gone = Curl(Put(service.url() + "/api/v1/controllers/gone/channels/1", R"({"on": true})"));
    EXPECT_EQ(gone.status, 503) << gone.body;
    EXPECT_EQ(service.Stop(SIGTERM, 5000), 0) << service.ErrorOutput();
}

TEST(ServiceStart, ControllerThatDoesNotAnswerIs504AndStaysConnected) {
    QTemporaryDir dir;
    SimProcess sim({"--silent"});
    ASSERT_FALSE(sim.devicePath().empty());
    const std::string config = dir.filePath("d.toml").toStdString();
    WriteFile(config, "listen = \"127.0.0.1:0\"\n[controllers.mute]\ntarget = \"" + sim.devicePath() +
                          "\"\ntimeout_ms = 200\n");
    ServiceProcess service({"--config", config});
    ASSERT_FALSE(service.url().empty()) << service.ErrorOutput();
    ASSERT_TRUE(Answers(service.url() + "/readyz", 200)) << service.ErrorOutput();
    const CurlResult status = Curl({service.url() + "/api/v1/controllers/mute/status"});
    EXPECT_EQ(status.status, 504) << status.body;
    EXPECT_EQ(Object(status.body)["error"].toObject()["kind"].toString(), "no answer") << status.body;
    const CurlResult put = Curl(Put(service.url() + "/api/v1/controllers/mute/outputs", R"({"out0": true, "out1": false})"));
    EXPECT_EQ(put.status, 504) << put.body;
    EXPECT_EQ(Curl({service.url() + "/readyz"}).status, 200);
    // A controller that never answered has no identity to show.
    const CurlResult list = Curl({service.url() + "/api/v1/controllers"});
    EXPECT_FALSE(Object(list.body)["controllers"].toArray().at(0).toObject().contains("identity")) << list.body;
}

TEST(ServiceStart, ACommandTheControllerRefusesIs502AndItStaysConnected) {
    QTemporaryDir dir;
    SimProcess sim({"--refuse", "setoutportall"});
    ASSERT_FALSE(sim.devicePath().empty());
    ServiceProcess service({"--config", OneControllerConfig(dir, sim)});
    ASSERT_FALSE(service.url().empty()) << service.ErrorOutput();
    ASSERT_TRUE(Answers(service.url() + "/readyz", 200)) << service.ErrorOutput();
    const CurlResult put = Curl(Put(service.url() + "/api/v1/controllers/top/outputs", R"({"out0": true, "out1": false})"));
    EXPECT_EQ(put.status, 502) << put.body;
    EXPECT_NE(Object(put.body)["error"].toObject()["message"].toString().indexOf("error refused setoutportall"), -1)
        << put.body;
    const CurlResult status = Curl({service.url() + "/api/v1/controllers/top/status"});
    EXPECT_EQ(status.status, 200) << status.body;
    EXPECT_FALSE(Object(status.body)["io"].toObject()["out0"].toBool()) << status.body;
}

TEST(ServiceStart, LostControllerShowsInEventsReadinessAndMetrics) {
    QTemporaryDir dir;
    // Hangs up after its identity has been read and a status or two asked.
    SimProcess sim({"--hangup-after", "9"});
    ASSERT_FALSE(sim.devicePath().empty());
    ServiceProcess service({"--config", OneControllerConfig(dir, sim)});
    ASSERT_FALSE(service.url().empty()) << service.ErrorOutput();
    ASSERT_TRUE(Answers(service.url() + "/api/v1/controllers", 200, "\"identity\"")) << service.ErrorOutput();
    CurlStream events(service.url() + "/api/v1/events");
    ASSERT_TRUE(events.WaitFor("event: hello", 10s));
    for (int i = 0; i < 10 && events.output().find("\"state\":\"reconnecting\"") == std::string::npos; ++i) {
        Curl({service.url() + "/api/v1/controllers/top/status"});
        events.WaitFor("event: connection", 200ms);
    }
    EXPECT_TRUE(events.WaitFor("\"state\":\"reconnecting\"", 10s)) << events.output();
    EXPECT_TRUE(Answers(service.url() + "/readyz", 503, "top"));
    const CurlResult metrics = Curl({service.url() + "/metrics"});
    EXPECT_NE(metrics.body.find("lumitraxd_connected{controller=\"top\"} 0"), std::string::npos) << metrics.body;
    const CurlResult put = Curl(Put(service.url() + "/api/v1/controllers/top/channels/1", R"({"on": true})"));
    EXPECT_EQ(put.status, 503) << put.body;
}

TEST(ServiceStart, TokenIsAskedForAndChecked) {
    QTemporaryDir dir;
    const std::string token = "s3cret-token-0123456789";
    const std::string tokenFile = dir.filePath("token").toStdString();
    WriteFile(tokenFile, token + "\n", 0600);
    const std::string config = dir.filePath("d.toml").toStdString();
    WriteFile(config, "listen = \"127.0.0.2:0\"\ntoken_file = \"" + tokenFile + "\"\n");
    ServiceProcess service({"--config", config});
    ASSERT_FALSE(service.url().empty()) << service.ErrorOutput();
    const std::string url = service.url() + "/api/v1/controllers";
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"none", {}, 401},
        {"wrong", {"-H", "Authorization: Bearer " + token + "x"}, 401},
        {"prefix of it", {"-H", "Authorization: Bearer " + token.substr(0, 10)}, 401},
        {"not bearer", {"-H", "Authorization: Basic " + token}, 401},
        {"right", {"-H", "Authorization: Bearer " + token}, 200},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.headers;
        args.push_back(url);
        EXPECT_EQ(Curl(args).status, c.status) << c.name;
    }
    EXPECT_EQ(Curl({service.url() + "/healthz"}).status, 200);
    EXPECT_EQ(Curl({service.url() + "/metrics"}).status, 401);
}

TEST(ServiceStart, RefusesATokenFileOthersCanRead) {
    QTemporaryDir dir;
    const std::string tokenFile = dir.filePath("token").toStdString();
    WriteFile(tokenFile, "s3cret-token-0123456789\n", 0644);
    const std::string config = dir.filePath("d.toml").toStdString();
    WriteFile(config, "listen = \"0.0.0.0:0\"\ntoken_file = \"" + tokenFile + "\"\n");
    ServiceProcess service({"--config", config});
    EXPECT_TRUE(service.url().empty());
    EXPECT_EQ(service.Wait(5000), 2);
    EXPECT_NE(service.ErrorOutput().find("group or others"), std::string::npos) << service.ErrorOutput();
}

TEST(ServiceStart, CheckNamesLineAndColumn) {
    QTemporaryDir dir;
    const std::string config = dir.filePath("d.toml").toStdString();
    WriteFile(config, "listen = \"127.0.0.1:0\"\n[controllers.a]\ntarget = \"/dev/x\"\n  speed = 3\n");
    ServiceProcess bad({"--config", config, "--check"});
    EXPECT_EQ(bad.Wait(5000), 2);
    EXPECT_NE(bad.ErrorOutput().find(config + ":4:3: unknown key controllers.a.speed"), std::string::npos)
        << bad.ErrorOutput();
    WriteFile(config, "listen = \"127.0.0.1:0\"\n[controllers.a]\ntarget = \"/dev/x\"\n");
    ServiceProcess good({"--config", config, "--check"});
    EXPECT_EQ(good.Wait(5000), 0) << good.ErrorOutput();
}

TEST(ServiceStart, SimulateServesAVirtualControllerAndStopsOnSigterm) {
    QTemporaryDir dir;
    const std::string config = dir.filePath("d.toml").toStdString();
    WriteFile(config, "listen = \"127.0.0.1:0\"\n");
    ServiceProcess service({"--config", config, "--simulate"});
    ASSERT_FALSE(service.url().empty()) << service.ErrorOutput();
    ASSERT_TRUE(Answers(service.url() + "/readyz", 200)) << service.ErrorOutput();
    const CurlResult list = Curl({service.url() + "/api/v1/controllers"});
    EXPECT_EQ(Object(list.body)["controllers"].toArray().at(0).toObject()["name"].toString(), "sim") << list.body;
    // An open event stream does not hold up the stop.
    CurlStream events(service.url() + "/api/v1/events");
    ASSERT_TRUE(events.WaitFor("event: hello", 10s));
    // It ends by itself within the wait's deadline, with status 0 (not killed).
    EXPECT_EQ(service.Stop(SIGTERM, 10000), 0) << service.ErrorOutput();
}

// As systemd starts it: a notify socket the test reads, and a watchdog of 0.4 s.
class ServiceSystemd : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(config, "listen = \"127.0.0.1:0\"\n");
        ASSERT_TRUE(notify.bound());
    }

    QTemporaryDir dir;
    const std::string config = dir.filePath("d.toml").toStdString();
    NotifySocket notify{dir.filePath("notify").toStdString()};
    ScopedEnv socketEnv{"NOTIFY_SOCKET", dir.filePath("notify").toStdString()};
    ScopedEnv watchdogEnv{"WATCHDOG_USEC", "400000"};
};

// Under systemd: READY=1 once it listens, the controllers connected as STATUS=, watchdog pings
// while it answers, and STOPPING=1 on SIGTERM.
TEST_F(ServiceSystemd, NotifiesReadyStatusWatchdogAndStopping) {
    ServiceProcess service({"--config", config, "--simulate"});
    ASSERT_FALSE(service.url().empty()) << service.ErrorOutput();
    EXPECT_TRUE(notify.WaitFor("READY=1")) << notify.All();
    EXPECT_TRUE(notify.WaitFor("STATUS=1 of 1 controllers connected")) << notify.All() << service.ErrorOutput();
    // More than one ping: the loop keeps going, each after an answered request.
    EXPECT_TRUE(notify.WaitFor("WATCHDOG=1")) << notify.All();
    EXPECT_TRUE(notify.WaitFor("WATCHDOG=1")) << notify.All();
    const CurlResult metrics = Curl({service.url() + "/metrics"});
    EXPECT_NE(metrics.body.find("lumitraxd_requests_total{route=\"/healthz\",code=\"200\"}"), std::string::npos)
        << metrics.body;
    // The watchdog's own requests leave the log alone.
    EXPECT_EQ(service.ErrorOutput().find("/healthz"), std::string::npos) << service.ErrorOutput();
    EXPECT_EQ(service.Stop(SIGTERM, 10000), 0) << service.ErrorOutput();
    EXPECT_TRUE(notify.WaitFor("STOPPING=1")) << notify.All();
}

// Waits until the service's log holds text.
bool LogGets(const ServiceProcess& service, const std::string& text, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (service.ErrorOutput().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::vector<std::string> ControllerNames(const std::string& url) {
    std::vector<std::string> names;
    for (const QJsonValue& c : Object(Curl({url + "/api/v1/controllers"}).body)["controllers"].toArray()) {
        names.push_back(c.toObject()["name"].toString().toStdString());
    }
    return names;
}

// SIGHUP: controllers added are opened, removed ones closed, a kept one is not reopened; a
// configuration that fails its check leaves the running one as it was.
TEST(ServiceReload, SighupAddsRemovesAndKeepsControllers) {
    QTemporaryDir dir;
    const std::string transcriptA = dir.filePath("a.txt").toStdString();
    SimProcess simA({"--transcript", transcriptA});
    SimProcess simB({});
    ASSERT_FALSE(simA.devicePath().empty());
    ASSERT_FALSE(simB.devicePath().empty());
    const std::string config = dir.filePath("d.toml").toStdString();
    const std::string a = "[controllers.a]\ntarget = \"" + simA.devicePath() + "\"\n";
    const std::string b = "[controllers.b]\ntarget = \"" + simB.devicePath() + "\"\n";
    const std::string tokenFile = dir.filePath("token").toStdString();
    WriteFile(tokenFile, "s3cret-token-0123456789\n", 0600);
    WriteFile(config, "listen = \"127.0.0.1:0\"\n" + a);
    NotifySocket notify(dir.filePath("notify").toStdString());
    ASSERT_TRUE(notify.bound());
    ScopedEnv socketEnv("NOTIFY_SOCKET", dir.filePath("notify").toStdString());
    ServiceProcess service({"--config", config});
    ASSERT_FALSE(service.url().empty()) << service.ErrorOutput();
    ASSERT_TRUE(notify.WaitFor("READY=1")) << notify.All();
    ASSERT_TRUE(Answers(service.url() + "/api/v1/controllers", 200, "\"identity\"")) << service.ErrorOutput();
    // The open's first command (the identity query), and how often a has seen it.
    const std::string opening = ReadFile(transcriptA).substr(0, ReadFile(transcriptA).find('\n') + 1);
    ASSERT_FALSE(opening.empty());
    const std::size_t opened = Count(ReadFile(transcriptA), opening);

    struct Step {
        const char* name;
        std::string text;  // the configuration file's new text
        std::string log;   // what the log says once it is taken (or refused)
        std::vector<std::string> controllers;
        int statusWithoutToken;
    };
    const std::vector<Step> steps = {
        {"b added", "listen = \"127.0.0.1:0\"\n" + a + b, "1 added, 1 kept", {"a", "b"}, 200},
        {"refused: unknown key", "listen = \"127.0.0.1:0\"\nspeed = 3\n" + b, "reload refused", {"a", "b"}, 200},
        {"a removed, token and listen changed",
         "listen = \"127.0.0.1:1\"\ntoken_file = \"" + tokenFile + "\"\n" + b, "0 added, 1 kept", {"b"}, 401},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t before = Count(service.ErrorOutput(), step.log);
        WriteFile(config, step.text);
        service.Signal(SIGHUP);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (Count(service.ErrorOutput(), step.log) == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GT(Count(service.ErrorOutput(), step.log), before) << service.ErrorOutput();
        // systemd is told of each reload, taken or refused.
        EXPECT_TRUE(notify.WaitFor("RELOADING=1")) << notify.All();
        EXPECT_TRUE(notify.WaitFor("READY=1")) << notify.All();
        EXPECT_EQ(Curl({service.url() + "/api/v1/controllers"}).status, step.statusWithoutToken);
        if (step.statusWithoutToken == 200) {
            EXPECT_EQ(ControllerNames(service.url()), step.controllers);
        }
    }
    EXPECT_TRUE(LogGets(service, "a: closed")) << service.ErrorOutput();
    EXPECT_TRUE(LogGets(service, "listen changed; it takes a restart")) << service.ErrorOutput();
    EXPECT_TRUE(LogGets(service, "unknown key speed")) << service.ErrorOutput();
    // b was opened by the reload; a, while it was kept, was never opened again.
    const std::vector<std::string> auth = {"-H", "Authorization: Bearer s3cret-token-0123456789"};
    std::vector<std::string> list = auth;
    list.push_back(service.url() + "/api/v1/controllers/b/status");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Curl(list).status != 200 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(Curl(list).status, 200);
    EXPECT_EQ(Count(ReadFile(transcriptA), opening), opened) << ReadFile(transcriptA);
    std::vector<std::string> metrics = auth;
    metrics.push_back(service.url() + "/metrics");
    EXPECT_NE(Curl(metrics).body.find("lumitraxd_reconnects_total{controller=\"b\"} 0"), std::string::npos);
    EXPECT_EQ(service.Stop(SIGTERM, 10000), 0) << service.ErrorOutput();
}

// The configuration the package ships: good as it is, and a fresh install with no controller
// yet serves and is ready (its paths moved into a temporary folder, its port a free one).
TEST(ServiceShipped, DefaultConfigurationChecksAndServes) {
    const std::string shipped = ReadFile(std::string(LUMITRAX_SOURCE_DIR) + "/packaging/lumitraxd.toml");
    ASSERT_NE(shipped.find("listen = \"127.0.0.1:8470\""), std::string::npos) << shipped;
    QTemporaryDir dir;
    const std::string original = dir.filePath("shipped.toml").toStdString();
    WriteFile(original, shipped);
    ServiceProcess check({"--config", original, "--check"});
    EXPECT_EQ(check.Wait(5000), 0) << check.ErrorOutput();

    std::string moved = shipped;
    const std::vector<std::pair<std::string, std::string>> replace = {
        {"127.0.0.1:8470", "127.0.0.1:0"},
        {"/etc/lumitrax/recipes", dir.filePath("recipes").toStdString()},
        {"/var/lib/lumitrax", dir.path().toStdString()},
    };
    for (const auto& [from, to] : replace) {
        const auto at = moved.find("\"" + from);
        ASSERT_NE(at, std::string::npos) << from;
        moved.replace(at + 1, from.size(), to);
    }
    QDir(dir.path()).mkdir("recipes");
    const std::string config = dir.filePath("d.toml").toStdString();
    WriteFile(config, moved);
    ServiceProcess service({"--config", config});
    ASSERT_FALSE(service.url().empty()) << service.ErrorOutput();
    EXPECT_TRUE(Answers(service.url() + "/readyz", 200)) << service.ErrorOutput();
    EXPECT_EQ(ControllerNames(service.url()), std::vector<std::string>{});
    EXPECT_EQ(Curl({service.url() + "/api/v1/recipes"}).status, 200);
    EXPECT_EQ(service.Stop(SIGTERM, 10000), 0) << service.ErrorOutput();
}

std::vector<std::string> Segments(const std::string& path) {
    std::vector<std::string> out;
    std::stringstream in(path);
    for (std::string part; std::getline(in, part, '/');) out.push_back(part);
    return out;
}

// Whether a path of the document ("/api/v1/controllers/{name}") matches a request's path.
bool Matches(const std::string& pattern, const std::string& path) {
    const std::vector<std::string> p = Segments(pattern);
    const std::vector<std::string> q = Segments(path);
    if (p.size() != q.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const bool param = !p[i].empty() && p[i].front() == '{' && p[i].back() == '}';
        if (!param && p[i] != q[i]) return false;
    }
    return true;
}

// The requests docs/http.md shows: ("GET", "/api/v1/controllers/top") from each curl line.
std::vector<std::pair<std::string, std::string>> DocumentedRequests() {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(ReadFile(std::string(LUMITRAX_SOURCE_DIR) + "/docs/http.md"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("curl ", 0) != 0) continue;
        std::istringstream words(line);
        std::string method = "GET";
        std::string path;
        for (std::string w, previous; words >> w; previous = w) {
            if (previous == "-X") method = w;
            const auto at = w.find("$U");
            if (at != std::string::npos) path = w.substr(at + 2);
        }
        path = path.substr(0, path.find_first_of("?\"'"));
        out.emplace_back(method, path);
    }
    return out;
}

// The document served is docs/openapi.json as it is, and it names every route: each request
// docs/http.md shows, and each route pattern the router counts in its metrics.
TEST(ServiceOpenApi, ServedDocumentIsTheFileAndNamesEveryRoute) {
    const std::string file = ReadFile(std::string(LUMITRAX_SOURCE_DIR) + "/docs/openapi.json");
    QTemporaryDir dir;
    const std::string config = dir.filePath("d.toml").toStdString();
    WriteFile(config, "listen = \"127.0.0.1:0\"\nrecipes = \"" + dir.path().toStdString() + "\"\n");
    ServiceProcess service({"--config", config});
    ASSERT_FALSE(service.url().empty()) << service.ErrorOutput();
    const CurlResult served = Curl({service.url() + "/api/v1/openapi.json"});
    ASSERT_EQ(served.status, 200);
    EXPECT_TRUE(served.body == file) << "the served document differs from docs/openapi.json";
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(served.body), &parse);
    ASSERT_EQ(parse.error, QJsonParseError::NoError) << parse.errorString().toStdString();
    EXPECT_TRUE(doc.object()["openapi"].toString().startsWith("3."));
    const QJsonObject paths = doc.object()["paths"].toObject();

    const auto documented = DocumentedRequests();
    ASSERT_GE(documented.size(), 15u);
    for (const auto& [method, path] : documented) {
        bool found = false;
        for (auto it = paths.begin(); it != paths.end(); ++it) {
            found = found || (Matches(it.key().toStdString(), path) &&
                              it.value().toObject().contains(QString::fromStdString(method).toLower()));
        }
        EXPECT_TRUE(found) << method << ' ' << path << " is not in docs/openapi.json";
    }

    // Every operation of the document asked once (parameters: an enum's first value, else "1").
    for (auto it = paths.begin(); it != paths.end(); ++it) {
        std::string path = it.key().toStdString();
        if (path == "/api/v1/events") continue;  // a stream; docs/http.md's curl lines have it
        const QJsonObject item = it.value().toObject();
        for (const QJsonValue& p : item["parameters"].toArray()) {
            const QJsonObject param = p.toObject();
            const QJsonArray values = param["schema"].toObject()["enum"].toArray();
            const std::string value = values.isEmpty() ? "1" : values.at(0).toString().toStdString();
            const std::string placeholder = "{" + param["name"].toString().toStdString() + "}";
            path.replace(path.find(placeholder), placeholder.size(), value);
        }
        for (const QString& method : item.keys()) {
            if (method == "parameters") continue;
            const CurlResult r = Curl({"-X", method.toUpper().toStdString(), service.url() + path});
            EXPECT_NE(r.status, 405) << method.toStdString() << ' ' << path << ": " << r.body;
            EXPECT_EQ(r.body.find("no route"), std::string::npos) << method.toStdString() << ' ' << path;
        }
    }
    // And each request docs/http.md shows, so that the router counts its route too.
    for (const auto& [method, path] : documented) {
        if (path != "/api/v1/events") Curl({"-X", method, service.url() + path});
    }
    // What the router counted: every route pattern it names is a path of the document.
    const CurlResult metrics = Curl({service.url() + "/metrics"});
    std::size_t routes = 0;
    for (std::size_t at = metrics.body.find("route=\""); at != std::string::npos;
         at = metrics.body.find("route=\"", at + 1)) {
        const std::string route = metrics.body.substr(at + 7, metrics.body.find('"', at + 7) - at - 7);
        if (route.front() == '(') continue;  // refusals, not routes
        ++routes;
        EXPECT_TRUE(paths.contains(QString::fromStdString(route))) << route << " is not in docs/openapi.json";
    }
    EXPECT_GE(routes, static_cast<std::size_t>(paths.size()));
}

// A worker pool with no free thread (each of its 16 held by an event stream) stops the
// watchdog's pings; they resume once the streams end.
TEST_F(ServiceSystemd, FullWorkerPoolStopsTheWatchdog) {
    ServiceProcess service({"--config", config});
    ASSERT_FALSE(service.url().empty()) << service.ErrorOutput();
    ASSERT_TRUE(notify.WaitFor("WATCHDOG=1")) << notify.All();
    {
        std::vector<std::unique_ptr<CurlStream>> streams;
        for (int i = 0; i < 16; ++i) {
            streams.push_back(std::make_unique<CurlStream>(service.url() + "/api/v1/events"));
            ASSERT_TRUE(streams.back()->WaitFor("event: hello", 10s)) << i;
        }
        ASSERT_TRUE(LogGets(service, "the HTTP server does not answer; no ping")) << service.ErrorOutput();
        notify.Drain();
    }
    EXPECT_TRUE(LogGets(service, "the HTTP server answers again")) << service.ErrorOutput();
    EXPECT_TRUE(notify.WaitFor("WATCHDOG=1")) << notify.All();
    EXPECT_EQ(service.Stop(SIGTERM, 10000), 0) << service.ErrorOutput();
}

}  // namespace
