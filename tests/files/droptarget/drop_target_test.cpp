#include "files/droptarget/drop_target.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/sessionuser/session_user.h"
#include "tests/fakes/recording_input_backend.h"
#include "stream/input/dom_code.h"
#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using platform::InputAction;
using x11::PointedWindow;

// A child that lives as long as the test, for a window that is another
// program's.
class OtherProgram {
  public:
    OtherProgram() {
        pid_ = fork();
        if (pid_ == 0) {
            execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Until exec has run, the child's image is still ours.
        for (int i = 0;
             i < 200 &&
             fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe").filename() != "sleep";
             ++i) {
            usleep(5000);
        }
    }
    ~OtherProgram() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    uint32_t pid() const { return static_cast<uint32_t>(pid_); }

  private:
    pid_t pid_;
};

class DropTargetTest : public ::testing::Test {
  protected:
    // The host as the user's own process, so that folders are looked at
    // with its own rights.
    void SetUp() override { SetProcessIdentityForTesting(ProcessIdentity::kUser); }
    void TearDown() override { SetProcessIdentityForTesting(std::nullopt); }

    static WindowLookup Always(std::optional<PointedWindow> window) {
        return [window](int32_t, int32_t) { return window; };
    }
    static DropTarget At(const PointedWindow& window) {
        return FindDropTarget(0.5, 0.5, {0, 0, 1920, 1080}, Always(window));
    }
    static PointedWindow FileManager(const std::string& cls, const std::string& title) {
        PointedWindow w;
        w.resName = ToLower(cls);
        w.resClass = cls;
        w.title = title;
        return w;
    }
    static std::string ToLower(std::string s) {
        for (char& c : s) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return s;
    }

    testing_support::TempDir dir_;
};

TEST_F(DropTargetTest, PointMapping) {
    struct Case {
        double x, y;
        DisplayRect rect;
        int32_t px, py;
    } cases[] = {
        {0, 0, {0, 0, 1920, 1080}, 0, 0},         {1, 1, {0, 0, 1920, 1080}, 1919, 1079},
        {0.5, 0.5, {0, 0, 1920, 1080}, 960, 540}, {-3, 7, {1920, 0, 3200, 1024}, 1920, 1023},
        {0.25, 0.5, {-100, -50, 300, 50}, 0, 0},
    };
    for (const Case& c : cases) {
        const PixelPoint p = PointInRect(c.x, c.y, c.rect);
        EXPECT_EQ(p.x, c.px) << c.x;
        EXPECT_EQ(p.y, c.py) << c.y;
    }
    EXPECT_TRUE(IsUsableRect({0, 0, 1, 1}));
    EXPECT_FALSE(IsUsableRect({0, 0, 0, 10}));
    EXPECT_FALSE(IsUsableRect({5, 5, 4, 10}));
}

TEST_F(DropTargetTest, WindowsAreClassified) {
    fs::create_directories(dir_ / "Photos 2024");
    fs::create_symlink(dir_ / "Photos 2024", dir_ / "link");
    OtherProgram other;
    const std::string folder = dir_ / "Photos 2024";

    PointedWindow root;
    root.root = true;
    PointedWindow desktop;
    desktop.desktop = true;
    PointedWindow own;
    own.pid = static_cast<uint32_t>(getpid());
    own.title = "ours";
    PointedWindow program;
    program.pid = other.pid();
    program.title = "whatever it says";
    PointedWindow titled;
    titled.title = "A title";
    PointedWindow anonymous;
    PointedWindow ownDesktop = desktop;
    ownDesktop.pid = static_cast<uint32_t>(getpid());

    struct Case {
        const char* what;
        PointedWindow window;
        const char* kind;
        std::string label;
        std::string path;
    } cases[] = {
        {"root", root, "desktop", "Desktop", ""},
        {"desktop window", desktop, "desktop", "Desktop", ""},
        {"our own window", own, "downloads", "Downloads", ""},
        {"our own desktop", ownDesktop, "downloads", "Downloads", ""},
        {"another program", program, "app", "Sleep", ""},
        {"a title only", titled, "app", "A title", ""},
        {"nothing known", anonymous, "downloads", "Downloads", ""},
        {"Nemo, full path", FileManager("Nemo", folder), "folder", "Photos 2024", folder},
        {"Thunar, suffix", FileManager("Thunar", folder + "/ - Thunar"), "folder", "Photos 2024",
         folder},
        {"Dolphin, dash", FileManager("dolphin", folder + " \xE2\x80\x94 Dolphin"), "folder",
         "Photos 2024", folder},
        {"a link", FileManager("Thunar", dir_ / "link"), "downloads", "Downloads", ""},
        {"a name only", FileManager("Nautilus", "Photos 2024"), "downloads", "Downloads", ""},
        {"gone", FileManager("Caja", dir_ / "missing"), "downloads", "Downloads", ""},
    };
    for (const Case& c : cases) {
        const DropTarget t = At(c.window);
        EXPECT_EQ(t.kind, c.kind) << c.what;
        EXPECT_EQ(t.label, c.label) << c.what;
        EXPECT_EQ(t.path, c.path) << c.what;
    }
    // No window system, an empty display: the fallback.
    EXPECT_EQ(FindDropTarget(0.5, 0.5, {0, 0, 1920, 1080}, Always(std::nullopt)).kind, "downloads");
    EXPECT_EQ(FindDropTarget(0.5, 0.5, {0, 0, 0, 0}, Always(root)).kind, "downloads");
}

TEST_F(DropTargetTest, HomeInTitles) {
    const char* old = getenv("HOME");
    const std::string saved = old ? old : "";
    setenv("HOME", (dir_.path() + "/").c_str(), 1);
    fs::create_directories(dir_ / "Docs");
    const DropTarget home = At(FileManager("Nemo", "~"));
    const DropTarget docs = At(FileManager("Nemo", "~/Docs/"));
    setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(home.kind, "folder");
    EXPECT_EQ(home.path, dir_.path());
    EXPECT_EQ(docs.path, dir_ / "Docs");
    EXPECT_EQ(docs.label, "Docs");
}

TEST_F(DropTargetTest, LabelsOfPrograms) {
    PointedWindow w;
    w.title = std::string(200, 'x');
    EXPECT_EQ(AppLabelOfWindow(w), std::string(127, 'x'));
    std::string astral;
    for (int i = 0; i < 70; ++i) {
        astral += "\xF0\x9F\x98\x80";  // two UTF-16 units each
    }
    w.title = astral;
    EXPECT_EQ(AppLabelOfWindow(w), astral.substr(0, 63 * 4));
}

TEST_F(DropTargetTest, PasteClicksThenSendsControlV) {
    auto state = std::make_shared<platform::RecordingInputBackend::State>();
    platform::RecordingInputBackend::FillUsLayout(*state);
    platform::RecordingInputBackend input(state);
    ASSERT_TRUE(PasteAtPoint(0.5, 1.5, {1920, 0, 3200, 1024}, input));
    const uint8_t control = DomCodeToScanCode("ControlLeft");
    const uint8_t v = state->keys.at(U'v').key;
    const std::vector<InputAction> expected = {
        platform::MoveAction(2560, 1023),   platform::ButtonAction(0, true),
        platform::ButtonAction(0, false),   platform::KeyAction(control, true),
        platform::KeyAction(v, true),       platform::KeyAction(v, false),
        platform::KeyAction(control, false)};
    EXPECT_EQ(state->Actions(), expected);

    state->Clear();
    EXPECT_FALSE(PasteAtPoint(0.5, 0.5, {0, 0, 0, 0}, input));
    EXPECT_TRUE(state->Actions().empty());
    state->failSends = 1;
    EXPECT_FALSE(PasteAtPoint(0.5, 0.5, {0, 0, 100, 100}, input));
    EXPECT_TRUE(state->Actions().empty()) << "no keys after a failed click";
}

}  // namespace
}  // namespace marlune
