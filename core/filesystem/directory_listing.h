#pragma once
// One open folder listing, read entry by entry: the building block of the
// directory walker and of every other folder enumeration.

#include <dirent.h>

#include <string>

namespace marlune {

class DirectoryListing {
  public:
    // A sub-folder met during a walk is opened with followLink false, so
    // that one turned into a link after it was seen is refused rather than
    // followed; a folder the caller names is opened as it is named.
    DirectoryListing(const std::string& path, bool followLink);
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    bool isOpen() const { return dir_ != nullptr; }
    // The errno of the failed open or of the read that ended the listing
    // (0 at a clean end).
    int error() const { return error_; }
    // The next entry other than "." and ".."; null at the end or on an error.
    struct dirent* Next();
    // The folder's descriptor, for fstatat on its entries.
    int fd() const { return dirfd(dir_); }

  private:
    DIR* dir_ = nullptr;
    int error_ = 0;
};

}  // namespace marlune
