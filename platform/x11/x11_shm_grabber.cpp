#include "platform/x11/x11_shm_grabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <mutex>

#include "platform/sessions/display_owner.h"

namespace marlune::x11 {

namespace {

// Images a grabber keeps at most while the older ones are still held: the
// picture being converted and the last one kept for a redraw.
constexpr size_t kMostImages = 3;

// Errors of one request are caught here instead of ending the process.
std::mutex g_errorMutex;
int g_lastError = 0;
int CatchError(Display*, XErrorEvent* e) {
    g_lastError = e->error_code;
    return 0;
}

// Runs one request (with its round trip) with the errors caught; true when
// it raised none.
template <typename F>
bool WithoutErrors(Display* d, F request) {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    g_lastError = 0;
    auto old = XSetErrorHandler(CatchError);
    const bool ok = request() && (XSync(d, False), g_lastError == 0);
    XSetErrorHandler(old);
    return ok;
}

// The account a segment must belong to for the server to attach it: the
// server maps it with its own rights, so a server that another account runs
// (the user's own X server, while the host runs as root) cannot map a
// segment private to root. Nothing when the server runs as we do, or when
// we could not hand a segment over anyway.
std::optional<uid_t> ServerAccount(Display* d) {
    if (geteuid() != 0)
        return std::nullopt;
    const std::optional<uid_t> server = platform::LocalDisplayOwnerUid(DisplayString(d));
    return server && *server != geteuid() ? server : std::nullopt;
}

// A mapped segment, removed from the system at once so that it never
// outlives the process; unmapped when its last holder lets go. A segment
// handed to the server's account stays private to that account and root.
class Mapping {
  public:
    static std::shared_ptr<Mapping> Create(size_t bytes, std::optional<uid_t> owner) {
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return nullptr;
        if (owner && !HandOver(id, *owner)) {
            shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        void* at = shmat(id, nullptr, 0);
        shmctl(id, IPC_RMID, nullptr);
        if (at == reinterpret_cast<void*>(-1))
            return nullptr;
        return std::shared_ptr<Mapping>(new Mapping(id, static_cast<uint8_t*>(at)));
    }
    ~Mapping() { shmdt(address_); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    int id() const { return id_; }
    uint8_t* address() const { return address_; }

  private:
    Mapping(int id, uint8_t* address) : id_(id), address_(address) {}
    static bool HandOver(int id, uid_t owner) {
        shmid_ds ds{};
        if (shmctl(id, IPC_STAT, &ds) != 0)
            return false;
        ds.shm_perm.uid = owner;
        return shmctl(id, IPC_SET, &ds) == 0;
    }
    int id_;
    uint8_t* address_;
};

struct ImageDeleter {
    void operator()(XImage* image) const {
        image->data = nullptr;  // the mapping is not the image's to free
        XDestroyImage(image);
    }
};

}  // namespace

// One shared-memory image attached to the server.
struct ShmGrabber::Image {
    Display* display = nullptr;
    std::unique_ptr<XImage, ImageDeleter> image;
    std::shared_ptr<Mapping> mapping;
    XShmSegmentInfo info{};
    bool attached = false;
    int width = 0;
    int height = 0;

    ~Image() {
        if (attached) {
            XShmDetach(display, &info);
            XSync(display, False);
        }
    }
    bool Held() const { return mapping.use_count() > 1; }

    static std::unique_ptr<Image> Create(Connection& c, int width, int height,
                                         std::optional<uid_t> owner) {
        Display* d = c.display();
        auto made = std::make_unique<Image>();
        made->display = d;
        made->width = width;
        made->height = height;
        made->image.reset(XShmCreateImage(d, DefaultVisual(d, c.screen()),
                                          DefaultDepth(d, c.screen()), ZPixmap, nullptr,
                                          &made->info, width, height));
        XImage* image = made->image.get();
        if (!image || image->bits_per_pixel != 32 || image->bytes_per_line != width * 4)
            return nullptr;
        made->mapping = Mapping::Create(static_cast<size_t>(image->bytes_per_line) * height, owner);
        if (!made->mapping)
            return nullptr;
        made->info.shmid = made->mapping->id();
        made->info.shmaddr = image->data = reinterpret_cast<char*>(made->mapping->address());
        made->info.readOnly = False;
        made->attached = WithoutErrors(d, [&] { return XShmAttach(d, &made->info) != 0; });
        return made->attached ? std::move(made) : nullptr;
    }
};

ShmGrabber::ShmGrabber(Connection& c) : c_(c), serverAccount_(ServerAccount(c.display())) {}

ShmGrabber::~ShmGrabber() = default;

const uint8_t* ShmGrabber::pixels() const {
    return last_ ? last_->mapping->address() : nullptr;
}

std::shared_ptr<const uint8_t> ShmGrabber::SharedPixels() const {
    if (!last_)
        return nullptr;
    return std::shared_ptr<const uint8_t>(last_->mapping, last_->mapping->address());
}

ShmGrabber::Image* ShmGrabber::FreeImage(int width, int height) {
    std::erase_if(images_, [&](const std::unique_ptr<Image>& i) {
        return i->width != width || i->height != height;
    });
    for (const auto& image : images_) {
        if (!image->Held())
            return image.get();
    }
    if (images_.size() >= kMostImages)
        images_.erase(images_.begin());  // its holders keep their pixels
    if (!XShmQueryExtension(c_.display()))
        return nullptr;
    auto made = Image::Create(c_, width, height, serverAccount_);
    if (!made)
        return nullptr;
    images_.push_back(std::move(made));
    return images_.back().get();
}

bool ShmGrabber::Grab(int x, int y, int width, int height) {
    last_ = nullptr;
    width_ = height_ = 0;
    if (width <= 0 || height <= 0)
        return false;
    Image* image = FreeImage(width, height);
    if (!image)
        return false;
    Display* d = c_.display();
    if (!WithoutErrors(d, [&] {
            return XShmGetImage(d, c_.root(), image->image.get(), x, y, AllPlanes) != 0;
        }))
        return false;
    last_ = image;
    width_ = width;
    height_ = height;
    return true;
}

}  // namespace marlune::x11
