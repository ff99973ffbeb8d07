// The handout page, opened offline in a real browser as a reader would: nothing requested, no
// error, a lane per thread of the trace with the same time in each state, what a program printed
// shown as text and never as markup, a picture on a projector's screen and on paper, and markup
// a strict parser accepts.
#include "browser.h"
#include "programs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace cdtest;
namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so a PGM's raw pixel bytes reach the caller unchanged.
std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Decodes base64 by packing each digit's 6 bits into `bits` and emitting a byte whenever 8 or more
// are held. For "TWFu", the second digit brings `held` to 12 and emits a byte with 4 bits left,
// the third brings it to 10 and emits one, and the fourth brings it to 8 and emits the last: 4
// digits give 3 bytes. Bits shifted out of the top of `bits` never matter, since only the low
// `held + 8` are read.
std::string base64(const std::string &text) {
    static const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int held = 0;
    for (char c : text) {
        std::size_t value = digits.find(c);
        if (value == std::string::npos)
            continue; // padding
        bits = (bits << 6) | static_cast<unsigned>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    return bytes;
}

// Runs an outside tool (pdfinfo, pdftoppm, tidy) with the runner's default options.
procrun::Result run_tool(std::vector<std::string> argv) {
    procrun::Options options;
    options.argv = std::move(argv);
    return procrun::run(options);
}

// Starts from program()'s options for the tour with piped output and appends the tour's own
// arguments after what program() already put in argv.
procrun::Options tour(std::vector<std::string> args) {
    auto options = program("concurrency-tour", Output::pipe, 60);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return options;
}

// What a page showed the browser.
struct Opened {
    std::vector<std::string> requests; // beyond the page itself
    std::vector<std::string> errors;   // on its console, or thrown
    std::string measured;              // as JSON text (a json member's moves may throw)
    // The browser session the page was opened in; the screenshot and PDF calls in the tests reuse
    // it.
    std::string session;
};

// Opens the page offline on a 1280x720 screen, and measures it: the time each lane's bands give
// each state, by thread id; the scripts and pictures in it; how wide it is; its text.
Opened open(Browser &browser, const fs::path &page) {
    Opened opened;
    opened.session = browser.open_page();
    const std::string &s = opened.session;
    // Each domain is enabled so the browser reports its events: Network for requests, Runtime and
    // Log for errors, Page for the load event waited on below.
    for (const char *domain : {"Network.enable", "Runtime.enable", "Log.enable", "Page.enable"})
        browser.call(domain, nlohmann::json::object(), s);
    // Offline, any fetch the page tries shows up as a request event below, since it cannot quietly
    // succeed.
    browser.call(
        "Network.emulateNetworkConditions",
        {{"offline", true}, {"latency", 0}, {"downloadThroughput", -1}, {"uploadThroughput", -1}},
        s);
    // With the width fixed at 1280, a scrollWidth above 1280 means the reader would have to scroll
    // sideways.
    browser.call("Emulation.setDeviceMetricsOverride",
                 {{"width", 1280}, {"height", 720}, {"deviceScaleFactor", 1}, {"mobile", false}},
                 s);
    // Only events from this navigation on are inspected, so events from earlier calls on the same
    // browser are ignored.
    std::size_t before = browser.events.size();
    std::string url = "file://" + page.string();
    browser.call("Page.navigate", {{"url", url}}, s);
    // The page is measured only after its load event, so every timeline is in the DOM when the
    // script runs.
    browser.wait_for("Page.loadEventFired", s);
    // For each timeline, every non-ground band adds width × secondsPerUnit to its class under the
    // lane's tid. Lanes with the same tid in several timelines add up into one entry.
    const char *measure = R"(JSON.stringify((() => {
        const lanes = {};
        for (const svg of document.querySelectorAll('svg.timeline')) {
            const per = parseFloat(svg.dataset.secondsPerUnit);
            for (const lane of svg.querySelectorAll('g.lane')) {
                const spent = lanes[lane.dataset.tid] = lanes[lane.dataset.tid] || {};
                for (const band of lane.querySelectorAll('rect')) {
                    const state = band.getAttribute('class');
                    if (state === 'ground') continue;
                    spent[state] = (spent[state] || 0) + parseFloat(band.getAttribute('width')) * per;
                }
            }
        }
        return {lanes, scripts: document.scripts.length,
                timelines: document.querySelectorAll('svg.timeline').length,
                sections: document.querySelectorAll('section.program').length,
                width: document.documentElement.scrollWidth, text: document.body.innerText};
    })()))";
    // With returnByValue, the stringified JSON comes back as a plain string in result.value.
    auto value =
        browser.call("Runtime.evaluate", {{"expression", measure}, {"returnByValue", true}},
                     s)["result"]["value"];
    opened.measured = value.get<std::string>();
    // Events from other sessions are skipped because one Browser may have several pages open.
    for (std::size_t i = before; i < browser.events.size(); i++) {
        const nlohmann::json &event = browser.events[i];
        if (event.value("sessionId", "") != s)
            continue;
        std::string method = event.value("method", "");
        // The navigation to the page itself also fires requestWillBeSent, so only other URLs count
        // as requests.
        if (method == "Network.requestWillBeSent" && event["params"]["request"]["url"] != url)
            opened.requests.push_back(event["params"]["request"]["url"]);
        // Three kinds of event count as an error: a console.error call, an uncaught exception, and
        // an error-level log entry.
        if ((method == "Runtime.consoleAPICalled" && event["params"]["type"] == "error") ||
            method == "Runtime.exceptionThrown" ||
            (method == "Log.entryAdded" && event["params"]["entry"]["level"] == "error"))
            opened.errors.push_back(event.dump());
    }
    return opened;
}

// The share of a screenshot's pixels that are not the page's white, decoded by the browser.
double drawn_share(Browser &browser, const std::string &png) {
    // The PNG is decoded in a fresh blank page, so the measured page is left as it was.
    // awaitPromise makes the call return only once onload has counted. A pixel counts as drawn
    // when any channel is below 235. For example, 138240 drawn pixels in a 1280x720 shot give a
    // share of 0.15.
    std::string blank = browser.open_page();
    std::string decode = "new Promise(done => { const image = new Image(); image.onload = () => {"
                         "const c = document.createElement('canvas'); c.width = image.width;"
                         "c.height = image.height; const g = c.getContext('2d');"
                         "g.drawImage(image, 0, 0); const d = g.getImageData(0, 0, c.width, "
                         "c.height).data; let drawn = 0; for (let i = 0; i < d.length; i += 4)"
                         "if (d[i] < 235 || d[i + 1] < 235 || d[i + 2] < 235) drawn++;"
                         "done(drawn / (c.width * c.height)); }; image.src = "
                         "'data:image/png;base64," +
                         png + "'; })";
    return browser
        .call("Runtime.evaluate",
              {{"expression", decode}, {"returnByValue", true}, {"awaitPromise", true}},
              blank)["result"]["value"]
        .get<double>();
}

// The share of the first page of a PDF that is not white, and how many pages it has.
std::pair<double, int> printed(const fs::path &pdf) {
    // pdfinfo prints a "Pages:" line; std::stoi skips the spaces after the label.
    auto info = run_tool({"pdfinfo", pdf.string()});
    int pages = 0;
    for (const std::string &line : info.texts())
        if (line.rfind("Pages:", 0) == 0)
            pages = std::stoi(line.substr(6));
    // The extension is dropped because pdftoppm with -singlefile appends ".pgm" to the name it is
    // given.
    fs::path picture = pdf;
    picture.replace_extension();
    run_tool({"pdftoppm", "-r", "30", "-gray", "-singlefile", "-f", "1", "-l", "1", pdf.string(),
              picture.string()});
    std::string pgm = slurp(picture.string() + ".pgm");
    fs::remove(picture.string() + ".pgm");
    std::istringstream header(pgm);
    std::string magic;
    int width = 0, height = 0, most = 0;
    // The header of a binary PGM holds magic, width, height and the largest value, in that order.
    header >> magic >> width >> height >> most;
    // tellg stops right after the largest value; the +1 skips the single whitespace byte that
    // separates the header from the pixels.
    std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
    double dark = 0;
    for (std::size_t i = start; i < pgm.size(); i++)
        dark += static_cast<unsigned char>(pgm[i]) < 250;
    // An empty or unreadable picture has width × height of 0, which gives a share of 0 rather than
    // a division by zero.
    return {width * height > 0 ? dark / (width * height) : 0, pages};
}

// Seconds each thread spent in each state, as the trace has it, by thread id and page class;
// every thread it names, also one seen in no state (it lived and ended between two readings).
std::map<std::string, std::map<std::string, double>> traced(const fs::path &trace) {
    // Maps each state's name to the class the page gives its bands, "s" followed by its index, so
    // both sides use the same keys.
    std::map<std::string, std::string> class_of;
    for (int s = 0; s < procview::kStates; s++)
        class_of[procview::name(static_cast<procview::State>(s))] = "s" + std::to_string(s);
    std::map<std::string, std::map<std::string, double>> spent;
    const nlohmann::json events = nlohmann::json::parse(slurp(trace)).at("traceEvents");
    for (const auto &event : events) {
        // operator[] creates an entry for every tid in any event, so a thread named only by a
        // metadata event still gets a lane to check.
        auto &states = spent[std::to_string(event.at("tid").get<long>())]; // a thread named too
        // Only complete ("X") events carry a duration, which is in microseconds: a dur of 2500
        // adds 0.0025 s.
        if (event.at("ph") == "X")
            states[class_of[event.at("name")]] += event.at("dur").get<double>() / 1e6;
    }
    return spent;
}

// tidy's status 0 passes. Status 1 passes only when it printed nothing on stderr. `why` holds the
// output and status either way, for a failure's message.
bool well_formed(const fs::path &page, std::string &why) {
    auto tidy = run_tool({"tidy", "-errors", "-quiet", page.string()});
    why = tidy.err + " (status " + std::to_string(tidy.exit_code) + ")";
    return tidy.exit_code == 0 || (tidy.exit_code == 1 && tidy.err.empty());
}

// Each test gets its own temporary directory, removed with everything in it after the test.
class Page : public testing::Test {
  protected:
    void SetUp() override {
        // The pid in the name keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = fs::path(testing::TempDir()) / ("page-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(Page, ATourOpensOfflineWithoutAnErrorAndDrawsEveryThreadAsTheTraceHasIt) {
    fs::path page = dir_ / "tour.html", trace = dir_ / "tour.json";
    // One quiz answer per line, fed to the tour as its standard input.
    std::string answers = "0\n2\n1\nb\nb\n";
    auto options =
        tour({"--quiz", "--runs", "2", "--html", page.string(), "--trace", trace.string(),
              "boxoffice-sem", "spawn-words", "dartpi-serial", "dartpi-threads"});
    options.input = &answers;
    auto run = procrun::run(options);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    Browser browser;
    Opened opened = open(browser, page);
    auto measured = nlohmann::json::parse(opened.measured);
    // gtest streams the message only when the check fails, so front() is reached only when the
    // list is non-empty.
    EXPECT_TRUE(opened.requests.empty()) << opened.requests.front();
    EXPECT_TRUE(opened.errors.empty()) << opened.errors.front();
    EXPECT_EQ(measured["scripts"], 0);
    EXPECT_EQ(measured["sections"], 4);
    EXPECT_LE(measured["width"].get<int>(), 1280) << "no scrolling sideways";
    std::string text = measured["text"];
    for (const char *shown :
         {"How many tickets will be left at the end?", "What to watch:", "The left ticket is 0",
          "Predictions:", "serial vs threads", "Given: 2, not y or n: no answer"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown;

    // A lane per thread of the trace, each state as long as there (within 1%, or a rounding).
    auto lanes = measured["lanes"];
    auto expected = traced(trace);
    // The counts match only if the page drew a lane even for a thread seen in no state.
    EXPECT_EQ(lanes.size(), expected.size());
    for (const auto &[tid, states] : expected) {
        ASSERT_TRUE(lanes.contains(tid)) << "thread " << tid;
        for (const auto &[state, seconds] : states)
            EXPECT_NEAR(lanes[tid].value(state, 0.0), seconds, std::max(0.01 * seconds, 2e-5))
                << "thread " << tid << ", " << state;
    }

    auto shot = browser.call("Page.captureScreenshot", {{"format", "png"}}, opened.session);
    EXPECT_GT(drawn_share(browser, shot["data"]), 0.15) << "a screen not left blank";
    // Paper size in inches: 8.27 × 11.69 is A4.
    auto pdf = browser.call("Page.printToPDF", {{"paperWidth", 8.27}, {"paperHeight", 11.69}},
                            opened.session);
    // printToPDF returns the PDF as base64; it is decoded to bytes so pdfinfo and pdftoppm can
    // read the file.
    std::ofstream(dir_ / "tour.pdf", std::ios::binary) << base64(pdf["data"]);
    auto [dark, pages] = printed(dir_ / "tour.pdf");
    EXPECT_GE(pages, 4) << "a page for each program, or more";
    EXPECT_GT(dark, 0.02) << "a first page not left blank";

    std::string why;
    EXPECT_TRUE(well_formed(page, why)) << why;
}

TEST_F(Page, WhatAProgramPrintsIsTextOnItNeverMarkup) {
    fs::path page = dir_ / "printed.html";
    // The printed text includes a script tag, a closing svg tag, an entity, an escape sequence
    // with a bell, and bytes that are not all valid UTF-8.
    auto run = procrun::run(tour(
        {"watch", "--html", page.string(), "--", "printf",
         R"(<script>alert(1)</script>\n</svg>\n&amp;\n\033[31mred\a\n\377 \357\277\276 \302\205\n)"}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    Browser browser;
    Opened opened = open(browser, page);
    auto measured = nlohmann::json::parse(opened.measured);
    EXPECT_TRUE(opened.errors.empty()) << opened.errors.front();
    EXPECT_EQ(measured["scripts"], 0);
    // A single watched program gives a single timeline.
    EXPECT_EQ(measured["timelines"], 1);
    std::string text = measured["text"];
    for (const char *shown :
         {"<script>alert(1)</script>", "</svg>", "&amp;", "^[[31mred^G", "\uFFFD \uFFFD \\u0085"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown;
    std::string why;
    EXPECT_TRUE(well_formed(page, why)) << why;
}

TEST_F(Page, AThousandLinesOrManyThreadsKeepItUnderTwoMegabytes) {
    for (std::vector<std::string> command : {std::vector<std::string>{"seq", "1000"},
                                             {CD_HELPER_DIR "/thread_states", "spin", "64"}}) {
        fs::path page = dir_ / "large.html";
        std::vector<std::string> args = {"watch", "--all", "--html", page.string(), "--"};
        args.insert(args.end(), command.begin(), command.end());
        auto run = procrun::run(tour(args));
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // 2u << 20 is 2,097,152 bytes.
        EXPECT_LT(fs::file_size(page), 2u << 20) << command[0];
    }
}

} // namespace
