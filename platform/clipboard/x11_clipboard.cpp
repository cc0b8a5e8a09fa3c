// The X11 clipboard: the CLIPBOARD selection.
//
// Two connections: a reader, used by whichever thread has the clipboard
// open, converts the selection into a property of its own window; an owner
// thread, started on the first write (or at once when it keeps the
// sequence), owns the selection for what this process writes, answers other
// clients' conversions (in pieces with INCR for large data) and counts the
// changes of owner that XFixes reports.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clipboard/cf_html.h"
#include "platform/clipboard/clipboard.h"
#include "platform/clipboard/file_uris.h"
#include "platform/clipboard/x11_selection_support.h"
#include "platform/clock/host_clock.h"
#include "platform/errors/win32_error.h"
#include "platform/x11/x11_connection.h"

namespace marlune::platform {

namespace {

// The root-window property that carries the change count for every
// process of the display.
constexpr char kSequenceProperty[] = "_MARLUNE_CLIPBOARD_SEQ";
// Set on the reader's own window, where the selection's owner leaves the converted data.
constexpr char kReadProperty[] = "_MARLUNE_CLIPBOARD_READ";
// Data above this is sent in pieces of this size (INCR).
constexpr size_t kIncrChunkBytes = kSelectionIncrChunkBytes;
// What one conversion may bring in: the host's own limits are 32 MiB for
// images and 2 MiB for text, so larger offers are refused, not stored.
constexpr size_t kMaxConversionBytes = 64u * 1024 * 1024;
// A requestor that stops taking pieces is given up after this long.
constexpr uint64_t kIncrStallMs = 5000;
// How long the owner thread sleeps between looks at its connection: while
// transfers run, often enough to give up a stalled one in time.
constexpr int kTransferPollMs = 200;
// With no transfer running, just a safety net: X events and Wake end the poll earlier.
constexpr int kIdlePollMs = 1000;

bool WaitForEvent(Display* d, uint64_t deadlineMs, int extraFd = -1) {
    return WaitForXEvent(d, deadlineMs, extraFd);
}

// One whole property, deleted once read; nothing when it is missing.
struct PropertyValue {
    Atom type = None;
    int format = 0;
    std::string bytes;  // format 32 items are kept as longs, as Xlib gives them
    unsigned long items = 0;
};

// The True asks the server to delete the property once it has been read to its end; during an INCR
// transfer that deletion is what requests the next piece. The length counts units of four bytes,
// so the limit is 16777217 units, one more than 64 MiB.
std::optional<PropertyValue> TakeProperty(Display* d, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, static_cast<long>(kMaxConversionBytes / 4 + 1), True,
                           AnyPropertyType, &type, &format, &items, &after, &data) != Success) {
        return std::nullopt;
    }
    PropertyValue v;
    v.type = type;
    v.format = format;
    v.items = items;
    if (data != nullptr) {
        // Xlib returns format 32 items as longs, which take 8 bytes each on 64-bit Linux: three
        // atoms are 24 bytes here, not 12.
        const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
        v.bytes.assign(reinterpret_cast<char*>(data), items * unit);
        XFree(data);
    }
    // The type is None when the property does not exist. Bytes left over mean it is above the
    // limit; the server keeps a property that was read in part, so it is deleted by hand.
    if (type == None || after != 0) {
        if (after != 0) {
            XDeleteProperty(d, w, property);
        }
        return std::nullopt;
    }
    return v;
}

// The pixels are taken to start right behind the DIB's own header, whose size is its first field.
// A 124-byte BITMAPV5HEADER gives the offset 14 + 124 = 138.
std::string BitmapFileFromDib(const std::string& dib) {
    // BITMAPFILEHEADER: "BM", file size, two reserved words, pixel offset.
    constexpr uint32_t kFileHeader = 14;
    // 40 bytes is the size of a BITMAPINFOHEADER. Anything shorter gives an empty result, which
    // SetData reports as false.
    if (dib.size() < 40) {
        return {};
    }
    uint32_t headerSize = 0;
    std::memcpy(&headerSize, dib.data(), 4);
    const uint32_t size = kFileHeader + static_cast<uint32_t>(dib.size());
    const uint32_t offset = kFileHeader + headerSize;
    std::string out(kFileHeader, '\0');
    out[0] = 'B';
    out[1] = 'M';
    std::memcpy(&out[2], &size, 4);
    std::memcpy(&out[10], &offset, 4);
    return out + dib;
}

// The targets a format is written as, the first also the preferred read.
const std::vector<std::string>& TargetsOf(ClipboardFormat f) {
    // The order matters for reading, because FirstOffered takes the first name that is on offer.
    // File lists may therefore come with a leading verb line, which PathsFromUriList passes over.
    static const std::map<ClipboardFormat, std::vector<std::string>> kTargets = {
        {ClipboardFormat::kText, {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}},
        {ClipboardFormat::kHtml, {"HTML Format", "text/html"}},
        {ClipboardFormat::kFileList, {"x-special/gnome-copied-files", "text/uri-list"}},
        {ClipboardFormat::kPng, {"image/png"}},
        {ClipboardFormat::kJpeg, {"image/jpeg"}},
        {ClipboardFormat::kGif, {"image/gif"}},
        {ClipboardFormat::kBitmap, {"image/bmp"}},
    };
    // Throws for a format without an entry, so a new ClipboardFormat value needs one above.
    return kTargets.at(f);
}

// Targets that describe the selection rather than hold its contents.
bool IsMetaTarget(const std::string& t) {
    return t == "TARGETS" || t == "TIMESTAMP" || t == "MULTIPLE" || t == "SAVE_TARGETS" ||
           t == "DELETE" || t == "INSERT_SELECTION" || t == "INSERT_PROPERTY";
}

// Expects the byte-order mark to be gone already. An odd last byte is ignored, and half of a
// surrogate pair on its own becomes U+FFFD.
std::string Utf16LeToUtf8(std::string_view in) {
    std::string out;
    for (size_t i = 0; i + 1 < in.size(); i += 2) {
        uint32_t c = static_cast<unsigned char>(in[i]) | static_cast<unsigned char>(in[i + 1]) << 8;
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < in.size()) {
            const uint32_t lo =
                static_cast<unsigned char>(in[i + 2]) | static_cast<unsigned char>(in[i + 3]) << 8;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which is written below as F0
                // 9F 98 80.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A Latin-1 byte is its own code point, so two output bytes are the most it needs: E9 becomes C3
// A9.
std::string Latin1ToUtf8(std::string_view in) {
    std::string out;
    for (unsigned char c : in) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// What this process owns: target name -> bytes.
using OwnedContents = std::map<std::string, std::shared_ptr<const std::string>>;

// The owner thread's contents as the selection server reads them: every
// target whole, or in pieces that share the stored bytes.
class OwnedContentsView : public SelectionContents {
  public:
    // Keeps a reference, not a copy, so a view must not outlive the map. Handle makes a new one on
    // its stack for each event.
    explicit OwnedContentsView(const OwnedContents& contents) : contents_(contents) {}
    std::vector<std::string> Targets() override {
        std::vector<std::string> names;
        for (const auto& [name, data] : contents_) {
            names.push_back(name);
        }
        return names;
    }
    std::optional<std::string> Bytes(const std::string& target) override {
        auto it = contents_.find(target);
        // Data of exactly kIncrChunkBytes still goes out whole; one byte more and it is available
        // through Pieces alone.
        if (it == contents_.end() || it->second->size() > kIncrChunkBytes) {
            return std::nullopt;
        }
        return *it->second;
    }
    // The transfer holds its own share of the bytes, so one that is under way can finish after the
    // contents were cleared or replaced.
    std::unique_ptr<SelectionPieces> Pieces(const std::string& target) override {
        auto it = contents_.find(target);
        if (it == contents_.end()) {
            return nullptr;
        }
        return std::make_unique<WholePieces>(it->second);
    }

  private:
    const OwnedContents& contents_;
};

// Once the thread runs, its display, server and contents belong to it. Other threads hand it work
// through Call and read nothing directly but the atomic sequence.
class OwnerThread {
  public:
    OwnerThread(std::unique_ptr<x11::Connection> conn, bool keepSequence)
        : conn_(std::move(conn)),
          server_(std::make_unique<SelectionServer>(conn_->display(), conn_->root(), kIncrStallMs)),
          keepSequence_(keepSequence) {
        Display* d = conn_->display();
        // Ends the poll in Run when another thread has work for it. Being non-blocking, a read
        // with nothing to fetch cannot hold the thread.
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        sequenceAtom_ = XInternAtom(d, kSequenceProperty, False);
        int eventBase = 0, errorBase = 0;
        // fixesEvent_ stays -1 for a process that does not keep the count, and Handle then looks
        // for no XFixes events.
        if (keepSequence_ && XFixesQueryExtension(d, &eventBase, &errorBase)) {
            fixesEvent_ = eventBase;
            XFixesSelectSelectionInput(d, conn_->root(), server_->clipboard(),
                                       XFixesSetSelectionOwnerNotifyMask |
                                           XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
            // Goes on from the count found on the display, so that a restarted keeper does not
            // begin again at zero.
            sequence_.store(ReadSequence(d, conn_->root(), sequenceAtom_));
        }
        XFlush(d);
        // Started last, because Run uses what is set up above.
        thread_ = std::thread([this] { Run(); });
    }

    ~OwnerThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        // Without it the join could take until the current poll times out, up to a second.
        Wake();
        thread_.join();
        if (wake_ >= 0) {
            close(wake_);
        }
        // A connection lost with its server was closed by the owner thread
        // (see Run), and the server told that nothing is to be sent on it.
        server_.reset();
    }

    static uint32_t ReadSequence(Display* d, Window root, Atom property) {
        return ReadChangeCount(d, root, property);
    }

    uint32_t sequence() const { return sequence_.load(std::memory_order_acquire); }

    // Takes the selection with no contents; the generation of the new
    // contents, 0 when the selection could not be taken.
    uint64_t TakeOwnership() {
        uint64_t result = 0;
        Call([&] { result = DoTake(); });
        return result;
    }

    // Adds targets to the contents of that generation.
    bool AddTargets(uint64_t generation, OwnedContents add) {
        bool ok = false;
        Call([&] {
            // Generation 0 stands for a failed take. A caller whose contents were lost or replaced
            // by a later take gets false, so its data cannot mix with newer contents.
            if (generation == 0 || generation != generation_ || !owned_) {
                return;
            }
            for (auto& [k, v] : add) {
                contents_[k] = v;
            }
            ok = true;
        });
        return ok;
    }

  private:
    // Runs work on the owner thread and waits for it.
    void Call(const std::function<void()>& work) {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t ticket = ++posted_;
        calls_.push_back(work);
        lock.unlock();
        Wake();
        lock.lock();
        done_.wait(lock, [&] { return completed_ >= ticket || stop_; });
    }

    void Wake() {
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }

    void Run() {
        Display* d = conn_->display();
        for (;;) {
            std::deque<std::function<void()>> work;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) {
                    break;
                }
                // Taken out under the lock but run without it, since the loop below locks the same
                // mutex to count each finished call.
                work.swap(calls_);
            }
            for (auto& w : work) {
                w();
                // Flushed before the call counts as done, so its requests have left by the time
                // the caller goes on.
                XFlush(d);
                std::lock_guard<std::mutex> lock(mutex_);
                ++completed_;
            }
            if (!work.empty()) {
                done_.notify_all();
            }
            // Events that Xlib has already read from the socket would not end the poll, so its
            // queue is emptied first.
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                Handle(ev);
            }
            server_->ContinueTransfers();
            XFlush(d);
            if (conn_->lost()) {
                break;
            }
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_, POLLIN, 0}};
            poll(fds, 2, server_->HasTransfers() ? kTransferPollMs : kIdlePollMs);
            // Reading resets the counter; otherwise each later poll would return at once.
            if (fds[1].revents & POLLIN) {
                uint64_t n;
                (void)!read(wake_, &n, sizeof n);
            }
        }
        if (conn_->lost()) {
            // Xlib noticed the loss on this thread; closed from another
            // thread afterwards, the display waits for good (seen with
            // libX11 1.8), closed here it does not. Nothing else uses it
            // once this loop ends.
            server_->Abandon();
            conn_.reset();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Needed when the loop ended on a lost connection: waiting calls, and later ones, then
        // return instead of waiting for a thread that is gone.
        stop_ = true;
        done_.notify_all();
    }

    uint64_t DoTake() {
        const std::optional<Time> t = server_->Take([this](XEvent& ev) { Handle(ev); });
        if (!t) {
            return 0;
        }
        owned_ = true;
        ownTime_ = *t;
        // A take starts out with no data; AddTargets fills it in afterwards under the new
        // generation.
        contents_.clear();
        ++generation_;
        if (keepSequence_) {
            // The count moves now, so the caller sees the new number as soon as TakeOwnership
            // returns. The remembered time lets Handle recognise the XFixes notice of this same
            // take and not count it twice.
            ignoreOwnTime_ = *t;
            Publish(sequence_.load() + 1);
        }
        return generation_;
    }

    void Publish(uint32_t seq) {
        Display* d = conn_->display();
        // Xlib expects format 32 data as longs, even though 32 bits of each are sent.
        long v = static_cast<long>(seq);
        XChangeProperty(d, conn_->root(), sequenceAtom_, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&v), 1);
        XFlush(d);
        sequence_.store(seq, std::memory_order_release);
    }

    void Handle(XEvent& ev) {
        if (fixesEvent_ >= 0 && ev.type == fixesEvent_ + XFixesSelectionNotify) {
            auto* n = reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev);
            // Our own taking was counted when it happened.
            if (!(n->owner == server_->window() && n->selection_timestamp == ignoreOwnTime_)) {
                Publish(sequence_.load() + 1);
            }
            return;
        }
        OwnedContentsView view(contents_);
        // Without ownership the server is given no contents to answer from. After a loss owned_ is
        // false, which also makes AddTargets refuse the old generation.
        if (server_->Handle(ev, owned_ ? &view : nullptr, ownTime_, nullptr) ==
            SelectionServer::Handled::kCleared) {
            owned_ = false;
            contents_.clear();
        }
    }

    std::unique_ptr<x11::Connection> conn_;
    std::unique_ptr<SelectionServer> server_;
    const bool keepSequence_;
    int wake_ = -1;
    Atom sequenceAtom_ = None;
    int fixesEvent_ = -1;
    std::atomic<uint32_t> sequence_{0};

    // Owner-thread state.
    bool owned_ = false;
    Time ownTime_ = CurrentTime;
    Time ignoreOwnTime_ = CurrentTime;
    // Grows with each successful take, and 0 is kept for "none".
    uint64_t generation_ = 0;
    OwnedContents contents_;

    // Guards the call queue, its two counters and stop_. The contents need no lock, as the owner
    // thread alone touches them.
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void()>> calls_;
    uint64_t posted_ = 0;
    uint64_t completed_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

class X11Clipboard;

// Works from the list of targets taken at Open, while the data is fetched from the selection when
// asked for. It holds the reader's lock for its whole life, so another Open blocks until it is
// gone, and a thread must let it go before opening again.
class X11Opened : public OpenedClipboard {
  public:
    X11Opened(X11Clipboard& owner, std::unique_lock<std::mutex> lock,
              std::vector<std::string> targets)
        : owner_(owner), lock_(std::move(lock)), targets_(std::move(targets)) {}

    int CountFormats() override {
        int n = 0;
        for (const std::string& t : targets_) {
            n += IsMetaTarget(t) ? 0 : 1;
        }
        return n;
    }
    bool IsAvailable(ClipboardFormat format) override { return !FirstOffered(format).empty(); }
    bool HasImage() override {
        for (const std::string& t : targets_) {
            if (t.rfind("image/", 0) == 0) {
                return true;
            }
        }
        return false;
    }
    std::optional<std::string> GetData(ClipboardFormat format) override;
    std::optional<std::vector<std::string>> GetFiles() override;
    bool Empty() override;
    bool SetData(ClipboardFormat format, std::string data) override;
    bool SetFiles(const std::vector<std::string>& paths) override;

  private:
    // An empty string means that nothing suitable is offered. STRING comes last because it is
    // limited to Latin-1: with STRING and text/plain on offer, text/plain is chosen.
    std::string FirstOffered(ClipboardFormat format) const {
        for (const std::string& want : TargetsOf(format)) {
            for (const std::string& t : targets_) {
                if (t == want) {
                    return t;
                }
            }
        }
        if (format == ClipboardFormat::kText) {
            for (const std::string& t : targets_) {
                if (t == "STRING") {
                    return t;
                }
            }
        }
        return {};
    }

    X11Clipboard& owner_;
    std::unique_lock<std::mutex> lock_;
    std::vector<std::string> targets_;
    // Stays 0 until Empty succeeds, so SetData and SetFiles return false before that.
    uint64_t generation_ = 0;
};

class X11Clipboard : public Clipboard {
  public:
    X11Clipboard(std::unique_ptr<x11::Connection> reader, const X11ClipboardOptions& options)
        : reader_(std::move(reader)), options_(options) {
        Display* d = reader_->display();
        XSetWindowAttributes attrs{};
        // The pieces of an INCR transfer are announced by property events, which the window does
        // not receive without this mask.
        attrs.event_mask = PropertyChangeMask;
        // Never mapped, so it is not seen. It serves as the requestor of conversions and holds the
        // property they arrive in.
        window_ = XCreateWindow(d, reader_->root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWEventMask, &attrs);
        clipboard_ = XInternAtom(d, "CLIPBOARD", False);
        property_ = XInternAtom(d, kReadProperty, False);
        incr_ = XInternAtom(d, "INCR", False);
        sequenceAtom_ = XInternAtom(d, kSequenceProperty, False);
        XFlush(d);
        if (options_.keepSequence) {
            StartOwner();
        }
    }

    ~X11Clipboard() override {
        owner_.reset();
        // On a lost connection there is no server left to send the request to.
        if (!reader_->lost()) {
            XDestroyWindow(reader_->display(), window_);
        }
    }

    uint32_t SequenceNumber() override {
        // The keeper answers from memory. If its owner thread could not be started, it reads the
        // property like any other process.
        if (options_.keepSequence && owner_) {
            return owner_->sequence();
        }
        // Xlib serialises the request itself (XInitThreads), and it takes
        // no event that an open clipboard waits for.
        return OwnerThread::ReadSequence(reader_->display(), reader_->root(), sequenceAtom_);
    }

    std::unique_ptr<OpenedClipboard> Open(uint32_t* error) override {
        std::unique_lock<std::mutex> lock(readMutex_);
        Display* d = reader_->display();
        if (reader_->lost()) {
            if (error != nullptr) {
                *error = kErrorBusy;
            }
            return nullptr;
        }
        std::vector<std::string> targets;
        // A clipboard without an owner is an empty one: it opens normally with no targets.
        if (XGetSelectionOwner(d, clipboard_) != None) {
            bool timedOut = false;
            auto value = Convert("TARGETS", &timedOut);
            // A silent owner fails the whole Open. One that refuses, or answers in another format,
            // leaves the list empty instead.
            if (timedOut) {
                if (error != nullptr) {
                    *error = kErrorTimeout;
                }
                return nullptr;
            }
            if (value && value->format == 32) {
                const long* atoms = reinterpret_cast<const long*>(value->bytes.data());
                for (unsigned long i = 0; i < value->items; ++i) {
                    char* name = XGetAtomName(d, static_cast<Atom>(atoms[i]));
                    if (name != nullptr) {
                        targets.emplace_back(name);
                        XFree(name);
                    }
                }
            }
        }
        return std::make_unique<X11Opened>(*this, std::move(lock), std::move(targets));
    }

    // Converts the selection to a target into our property and reads it,
    // in pieces when the owner sends INCR. Called with readMutex_ held.
    std::optional<PropertyValue> Convert(const std::string& target, bool* timedOut) {
        Display* d = reader_->display();
        const Atom targetAtom = XInternAtom(d, target.c_str(), False);
        // Removes what an earlier conversion may have left behind, both its data and its events,
        // so that neither is taken for this answer.
        XDeleteProperty(d, window_, property_);
        DrainEvents();
        XConvertSelection(d, clipboard_, targetAtom, property_, window_, CurrentTime);
        XFlush(d);
        // Set once for the whole wait, so unrelated events do not extend it.
        uint64_t deadline = SelectionNowMs() + options_.conversionTimeoutMs;
        XEvent ev;
        for (;;) {
            if (!WaitForEvent(d, deadline)) {
                *timedOut = true;
                return std::nullopt;
            }
            XNextEvent(d, &ev);
            if (ev.type == SelectionNotify && ev.xselection.requestor == window_ &&
                ev.xselection.selection == clipboard_) {
                break;
            }
        }
        if (ev.xselection.property == None) {
            return std::nullopt;  // refused
        }
        auto first = TakeProperty(d, window_, property_);
        // Taking the INCR property has already deleted it, which tells the owner to begin sending.
        if (!first || first->type != incr_) {
            return first;
        }
        // Each piece arrives as a new value of the property; deleting it
        // (TakeProperty does) asks for the next; an empty piece ends it.
        PropertyValue whole;
        whole.format = 8;
        deadline = SelectionNowMs() + options_.conversionTimeoutMs;
        for (;;) {
            if (!WaitForEvent(d, deadline)) {
                *timedOut = true;
                return std::nullopt;
            }
            XNextEvent(d, &ev);
            // Our own deletions raise events on this property too; they carry another state and
            // are passed over.
            if (ev.type != PropertyNotify || ev.xproperty.window != window_ ||
                ev.xproperty.atom != property_ || ev.xproperty.state != PropertyNewValue) {
                continue;
            }
            auto piece = TakeProperty(d, window_, property_);
            if (!piece) {
                return std::nullopt;
            }
            if (piece->bytes.empty()) {
                whole.items = whole.bytes.size();
                return whole;
            }
            whole.type = piece->type;
            // Checked before appending, so the collected data stays within 64 MiB however much the
            // owner sends.
            if (whole.bytes.size() + piece->bytes.size() > kMaxConversionBytes) {
                XDeleteProperty(d, window_, property_);
                return std::nullopt;
            }
            whole.bytes += piece->bytes;
            // The limit applies to each piece, not to the transfer: ten pieces 200 ms apart take
            // two seconds and still pass a limit of 250 ms.
            deadline = SelectionNowMs() + options_.conversionTimeoutMs;
        }
    }

    // Null when no second connection could be opened.
    OwnerThread* Owner() {
        // A failed start is not remembered, so the next write tries again.
        if (!owner_) {
            StartOwner();
        }
        return owner_.get();
    }

  private:
    void StartOwner() {
        auto conn =
            x11::Connection::Open(options_.display.empty() ? nullptr : options_.display.c_str());
        if (conn) {
            owner_ = std::make_unique<OwnerThread>(std::move(conn), options_.keepSequence);
        }
    }

    void DrainEvents() {
        Display* d = reader_->display();
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
        }
    }

    std::unique_ptr<x11::Connection> reader_;
    X11ClipboardOptions options_;
    // Held by the opened clipboard. It keeps two conversions from sharing the window, its property
    // and its events.
    std::mutex readMutex_;
    Window window_ = None;
    Atom clipboard_ = None, property_ = None, incr_ = None, sequenceAtom_ = None;
    std::unique_ptr<OwnerThread> owner_;

    friend class X11Opened;
};

std::optional<std::string> X11Opened::GetData(ClipboardFormat format) {
    const std::string target = FirstOffered(format);
    if (target.empty()) {
        return std::nullopt;
    }
    bool timedOut = false;
    auto value = owner_.Convert(target, &timedOut);
    // Text and images come as bytes, so another format is refused. A time-out looks the same to
    // the caller as missing data.
    if (!value || value->format != 8) {
        return std::nullopt;
    }
    std::string& bytes = value->bytes;
    if (target == "STRING") {
        return Latin1ToUtf8(bytes);
    }
    if (target == "text/html") {
        // Some programs offer HTML in UTF-16 with a byte-order mark.
        if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xFE) {
            bytes = Utf16LeToUtf8(std::string_view(bytes).substr(2));
        }
        // Plain HTML has no offsets, so it is wrapped to match what the "HTML Format" target
        // delivers as it stands.
        return BuildCfHtml(bytes);
    }
    if (target == "image/bmp") {
        constexpr size_t kFileHeader = 14;
        // A bare file header with nothing behind it is refused too.
        if (bytes.size() <= kFileHeader || bytes[0] != 'B' || bytes[1] != 'M') {
            return std::nullopt;
        }
        return bytes.substr(kFileHeader);
    }
    return std::move(bytes);
}

std::optional<std::vector<std::string>> X11Opened::GetFiles() {
    auto text = GetData(ClipboardFormat::kFileList);
    if (!text) {
        return std::nullopt;
    }
    // Reads both list forms, so it does not matter which target was chosen.
    return PathsFromUriList(*text);
}

bool X11Opened::Empty() {
    OwnerThread* thread = owner_.Owner();
    generation_ = thread != nullptr ? thread->TakeOwnership() : 0;
    if (generation_ != 0) {
        // The old targets are no longer on offer. SetData does not add to this list, so reads
        // through this object find nothing after a successful Empty.
        targets_.clear();
    }
    return generation_ != 0;
}

bool X11Opened::SetData(ClipboardFormat format, std::string data) {
    OwnedContents add;
    // One stored copy serves each target that offers the same bytes.
    auto shared = std::make_shared<const std::string>(std::move(data));
    switch (format) {
        case ClipboardFormat::kHtml: {
            add["HTML Format"] = shared;
            auto fragment = ReadCfHtmlFragment(*shared);
            // When no fragment can be found, the data is offered as text/html unchanged.
            add["text/html"] = fragment ? std::make_shared<const std::string>(*fragment) : shared;
            break;
        }
        case ClipboardFormat::kBitmap: {
            std::string file = BitmapFileFromDib(*shared);
            if (file.empty()) {
                return false;
            }
            add["image/bmp"] = std::make_shared<const std::string>(std::move(file));
            break;
        }
        case ClipboardFormat::kFileList:
            // The data is parsed into paths first, so both list targets are written whichever form
            // came in.
            return SetFiles(PathsFromUriList(*shared));
        default:
            // Text, PNG, JPEG and GIF need no conversion: the same bytes go out under each of
            // their names.
            for (const std::string& t : TargetsOf(format)) {
                add[t] = shared;
            }
            break;
    }
    OwnerThread* thread = owner_.Owner();
    // False when the owner thread could not be started, when Empty has not succeeded, or when the
    // selection has been lost or taken anew since.
    return thread != nullptr && thread->AddTargets(generation_, std::move(add));
}

bool X11Opened::SetFiles(const std::vector<std::string>& paths) {
    OwnedContents add;
    add["text/uri-list"] = std::make_shared<const std::string>(UriListText(paths));
    add["x-special/gnome-copied-files"] =
        std::make_shared<const std::string>(GnomeCopiedFilesText(paths));
    OwnerThread* thread = owner_.Owner();
    return thread != nullptr && thread->AddTargets(generation_, std::move(add));
}

}  // namespace

std::unique_ptr<Clipboard> MakeX11Clipboard(const X11ClipboardOptions& options) {
    auto reader =
        x11::Connection::Open(options.display.empty() ? nullptr : options.display.c_str());
    if (!reader) {
        return nullptr;
    }
    return std::make_unique<X11Clipboard>(std::move(reader), options);
}

}  // namespace marlune::platform
