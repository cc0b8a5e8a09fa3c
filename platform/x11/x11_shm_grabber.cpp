#include "platform/x11/x11_shm_grabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <mutex>

namespace marlune::x11 {

namespace {

// Errors of one request are caught here instead of ending the process.
std::mutex g_errorMutex;
int g_lastError = 0;
int CatchError(Display*, XErrorEvent* e) {
    g_lastError = e->error_code;
    return 0;
}

}  // namespace

ShmGrabber::ShmGrabber(Connection& c) : c_(c) {}

ShmGrabber::~ShmGrabber() {
    Release();
}

void ShmGrabber::Release() {
    auto* info = static_cast<XShmSegmentInfo*>(info_);
    auto* image = static_cast<XImage*>(image_);
    if (info) {
        XShmDetach(c_.display(), info);
        XSync(c_.display(), False);
        if (image) {
            image->data = nullptr;
            XDestroyImage(image);
        }
        if (info->shmaddr)
            shmdt(info->shmaddr);
        delete info;
    }
    info_ = nullptr;
    image_ = nullptr;
    pixels_ = nullptr;
    width_ = height_ = 0;
}

bool ShmGrabber::Ensure(int width, int height) {
    if (image_ && width == width_ && height == height_)
        return true;
    Release();
    Display* d = c_.display();
    if (!XShmQueryExtension(d))
        return false;
    const int screen = c_.screen();
    auto* info = new XShmSegmentInfo{};
    XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                                    nullptr, info, width, height);
    if (!image || image->bits_per_pixel != 32 || image->bytes_per_line != width * 4) {
        if (image)
            XDestroyImage(image);
        delete info;
        return false;
    }
    // The segment is removed at once so that it never outlives the process.
    info->shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    if (info->shmid < 0) {
        XDestroyImage(image);
        delete info;
        return false;
    }
    info->shmaddr = image->data = static_cast<char*>(shmat(info->shmid, nullptr, 0));
    shmctl(info->shmid, IPC_RMID, nullptr);
    if (info->shmaddr == reinterpret_cast<char*>(-1)) {
        image->data = nullptr;
        XDestroyImage(image);
        delete info;
        return false;
    }
    info->readOnly = False;
    bool attached;
    {
        std::lock_guard<std::mutex> lock(g_errorMutex);
        g_lastError = 0;
        auto old = XSetErrorHandler(CatchError);
        attached = XShmAttach(d, info) && (XSync(d, False), g_lastError == 0);
        XSetErrorHandler(old);
    }
    if (!attached) {
        shmdt(info->shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        delete info;
        return false;
    }
    image_ = image;
    info_ = info;
    pixels_ = reinterpret_cast<uint8_t*>(info->shmaddr);
    width_ = width;
    height_ = height;
    return true;
}

bool ShmGrabber::Grab(int x, int y, int width, int height) {
    if (width <= 0 || height <= 0 || !Ensure(width, height))
        return false;
    std::lock_guard<std::mutex> lock(g_errorMutex);
    g_lastError = 0;
    auto old = XSetErrorHandler(CatchError);
    const Bool ok =
        XShmGetImage(c_.display(), c_.root(), static_cast<XImage*>(image_), x, y, AllPlanes);
    XSync(c_.display(), False);
    XSetErrorHandler(old);
    return ok && g_lastError == 0;
}

}  // namespace marlune::x11
