// Working in a folder that someone else may control: opening it without being led elsewhere by a
// link in its last component, the identity root takes in another user's folders, and files read
// and written relative to an open folder, never through a link or into a FIFO.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Whose file-system identity the work in a folder is done with.
struct Identity {
    bool other = false;  // root acting as the user below; false: as this process is
    uid_t uid = 0;
    gid_t gid = 0;
};

// A folder reached from /, and what of it is still to be made.
struct OpenFolder {
    std::string path;                  // its path with every link resolved
    int fd = -1;                       // the deepest part that exists (O_PATH)
    std::vector<std::string> missing;  // the parts below fd still to make, in order
    Identity as;
};

// Walks path (absolute) from /, following links on the way but never in its last component, and
// notes the first folder or link met that belongs to another user than root. Changes nothing.
// False with error set; a missing part is no error (see missing).
bool openFolder(const std::string& path, OpenFolder& out, std::string& error);
void closeFolder(OpenFolder& folder);

// Root takes the user's file-system identity, so that whatever the user planted leads nowhere
// the user could not write, and what is made belongs to the user. No-op when who.other is false.
bool actAs(const Identity& who);
// Back to this process's own identity.
void actAsSelf();

// Makes folder name in dir, 0755 whatever the umask, and opens it in *made. False with errno set.
bool makeFolderAt(int dir, const std::string& name, int* made);
// The regular file name in dir: nullopt in *bytes when there is none. Never follows a link nor
// blocks on a FIFO; anything but a regular file there is an error. False with error set.
bool readFileAt(int dir, const std::string& name, std::optional<std::string>* bytes, mode_t* mode, std::string& error);
// Replaces name in dir by a regular file holding bytes, through a temporary file made afresh
// (O_EXCL) and a rename, so a browser never reads half a file. False with errno set.
bool writeFileAt(int dir, const std::string& name, const std::string& bytes, mode_t mode);
