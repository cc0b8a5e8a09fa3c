#pragma once
// The desktop clipboard as the host's clipboard code uses it: open it, read
// what it holds in the formats the host knows, replace its contents, and a
// sequence number that changes with every change of contents and that every
// process of the user's display reads alike.
//
// On X11 the clipboard is the CLIPBOARD selection. The host's formats map
// to targets as follows:
//   kText      UTF8_STRING, text/plain;charset=utf-8 (also read: STRING)
//   kHtml      "HTML Format" (CF_HTML bytes) and text/html (the fragment)
//   kFileList  text/uri-list and x-special/gnome-copied-files
//   kPng       image/png
//   kJpeg      image/jpeg
//   kGif       image/gif
//   kBitmap    image/bmp (the data is a BITMAPV5HEADER and its pixels; the
//              file header is added and removed here)

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marlune::platform {

enum class ClipboardFormat { kText, kHtml, kFileList, kPng, kJpeg, kGif, kBitmap };

// The clipboard while it is open; it closes when the object goes. One
// thread uses it at a time.
class OpenedClipboard {
  public:
    virtual ~OpenedClipboard() = default;

    // How many formats the contents are offered in (every format, also
    // those the host does not read).
    virtual int CountFormats() = 0;
    virtual bool IsAvailable(ClipboardFormat format) = 0;
    // Any image format at all, also those the host cannot read.
    virtual bool HasImage() = 0;
    // The data of one format: UTF-8 text, CF_HTML text or image bytes;
    // nothing when it is not there or cannot be read.
    virtual std::optional<std::string> GetData(ClipboardFormat format) = 0;
    // The file list as absolute native paths; nothing without one.
    virtual std::optional<std::vector<std::string>> GetFiles() = 0;

    // Empties the clipboard and makes this process its owner, so that the
    // formats set next are what it holds.
    virtual bool Empty() = 0;
    // Adds one format to the contents this process owns; false when
    // another program took the clipboard since Empty.
    virtual bool SetData(ClipboardFormat format, std::string data) = 0;
    virtual bool SetFiles(const std::vector<std::string>& paths) = 0;
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual uint32_t SequenceNumber() = 0;
    // Null when the clipboard cannot be opened now, with the Windows error
    // (ERROR_BUSY, or ERROR_TIMEOUT when its owner did not answer in time).
    virtual std::unique_ptr<OpenedClipboard> Open(uint32_t* error) = 0;
};

struct X11ClipboardOptions {
    std::string display;  // empty: DISPLAY
    // Counts the changes and publishes the count on the display: one
    // process of the display does this (the host); the others read it.
    bool keepSequence = false;
    // How long the owner may take to answer one conversion (and, for
    // transfers in pieces, between two pieces).
    uint32_t conversionTimeoutMs = 250;
};

// Null when the display cannot be opened.
std::unique_ptr<Clipboard> MakeX11Clipboard(const X11ClipboardOptions& options);

}  // namespace marlune::platform
