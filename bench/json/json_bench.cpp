// ParseJson and WriteJson against nlohmann-json on the same documents, in one
// run. Prints each side's throughput and the ratio ours / peer (above 1 means
// ours is faster). Each measurement is the best of several rounds, with the
// two sides interleaved so that both see the same machine state.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/json/json_value.h"

namespace marlune {

namespace {

using Clock = std::chrono::steady_clock;

struct Document {
    const char* name;
    std::string text;
};

std::string RandomWord(std::mt19937_64& random, std::size_t length) {
    std::string word;
    for (std::size_t i = 0; i < length; ++i) {
        word.push_back(static_cast<char>('a' + random() % 26));
    }
    return word;
}

// A status answer of the host's API: a small object of mixed members.
Document StatusDocument() {
    JsonValue o = JsonMakeObject();
    JsonSetString(o, "version", "1.4.2");
    JsonSetBool(o, "direct", true);
    JsonSetInt(o, "port", 7444);
    JsonSetString(o, "device", "PC-UFFICIO-01");
    JsonSetDouble(o, "uptime", 123456.789);
    JsonRef sessions = JsonSetArray(o, "sessions");
    for (int i = 0; i < 4; ++i) {
        JsonRef s = JsonPushObject(sessions);
        JsonSetString(s, "id", "3f2a9c1e-" + std::to_string(1000 + i));
        JsonSetString(s, "state", "connected");
        JsonSetInt64(s, "bitrate", 4500000 + i);
        JsonSetDouble(s, "fps", 59.94);
        JsonSetBool(s, "clipboard", i % 2 == 0);
    }
    return {"status (small object)", JsonToString(o, false)};
}

// A long list of records: the file browser's listing or a settings dump.
Document RecordsDocument() {
    std::mt19937_64 random(42);
    JsonValue o = JsonMakeObject();
    JsonRef files = JsonSetArray(o, "files");
    for (int i = 0; i < 20000; ++i) {
        JsonRef f = JsonPushObject(files);
        JsonSetString(f, "name", RandomWord(random, 4 + random() % 16) + ".txt");
        JsonSetUint64(f, "size", random() % 100000000);
        JsonSetInt64(f, "modified", 1700000000000 + static_cast<std::int64_t>(random() % 1000000));
        JsonSetBool(f, "dir", random() % 5 == 0);
    }
    return {"records (20000 objects)", JsonToString(o, true)};
}

// Text with escapes and multi-byte characters: clipboard messages.
Document TextDocument() {
    std::mt19937_64 random(7);
    static const char* const kPieces[] = {"Caff\xC3\xA8 ", "\xE2\x82\xAC",     "\\n",    "\\\"",
                                          "\\u00e9",       "\xF0\x9F\x98\x80", "testo ", "\\t"};
    std::string text = "[";
    for (int i = 0; i < 5000; ++i) {
        text += i ? ",\"" : "\"";
        for (int k = 0; k < 20; ++k) {
            text += random() % 3 == 0 ? kPieces[random() % 8] : RandomWord(random, 6) + " ";
        }
        text += "\"";
    }
    text += "]";
    return {"text (5000 strings)", text};
}

// Numbers: integers and doubles, as in statistics answers.
Document NumbersDocument() {
    std::mt19937_64 random(9);
    std::string text = "[";
    for (int i = 0; i < 50000; ++i) {
        if (i) {
            text += ",";
        }
        if (i % 2) {
            text += std::to_string(static_cast<std::int64_t>(random() % 2000000000) - 1000000000);
        } else {
            text += std::to_string(static_cast<double>(random() % 1000000) / 1000.0);
        }
    }
    text += "]";
    return {"numbers (50000 values)", text};
}

// Best time in seconds of `rounds` rounds of `iterations` calls.
double BestTime(int rounds, int iterations, const std::function<void()>& work) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < iterations; ++i) {
            work();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = seconds < best ? seconds : best;
    }
    return best;
}

void Measure(const char* what, const Document& doc, int iterations,
             const std::function<void()>& ours, const std::function<void()>& peer) {
    double ours_best = 1e300;
    double peer_best = 1e300;
    for (int round = 0; round < 5; ++round) {
        ours_best = std::min(ours_best, BestTime(1, iterations, ours));
        peer_best = std::min(peer_best, BestTime(1, iterations, peer));
    }
    const double megabytes = static_cast<double>(doc.text.size()) * iterations / (1024.0 * 1024.0);
    std::printf("%-6s %-26s ours %8.1f MB/s   nlohmann %8.1f MB/s   ratio %.2f\n", what, doc.name,
                megabytes / ours_best, megabytes / peer_best, peer_best / ours_best);
}

}  // namespace

int Main(int argc, char** argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const Document docs[] = {StatusDocument(), RecordsDocument(), TextDocument(),
                             NumbersDocument()};
    std::size_t sink = 0;
    for (const Document& doc : docs) {
        // Enough calls for about 20 MB of text per measurement.
        int iterations =
            static_cast<int>(scale * 20.0 * 1024 * 1024 / static_cast<double>(doc.text.size()));
        iterations = iterations < 1 ? 1 : iterations;
        if (!JsonHasValue(ParseJson(doc.text))) {
            std::fprintf(stderr, "document %s does not parse\n", doc.name);
            return 1;
        }
        Measure(
            "parse", doc, iterations, [&] { sink += JsonElementCount(ParseJson(doc.text)); },
            [&] { sink += nlohmann::json::parse(doc.text).size(); });

        const JsonValue ours = ParseJson(doc.text);
        const nlohmann::json peer = nlohmann::json::parse(doc.text);
        std::string out;
        Measure(
            "write", doc, iterations,
            [&] {
                WriteJson(ours, out, false);
                sink += out.size();
            },
            [&] { sink += peer.dump().size(); });
    }
    std::printf("(checksum %zu)\n", sink);
    return 0;
}

}  // namespace marlune

int main(int argc, char** argv) {
    return marlune::Main(argc, argv);
}
