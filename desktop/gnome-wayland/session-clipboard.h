// The clipboard of a remote-desktop session: reading what the clipboard holds, and offering
// contents of our own, served from a thread of its own for as long as they are the clipboard's
// (another client may paste the person's contents we gave back at any time, not only while we
// type). Contents are kept as bytes per MIME type, so what is read is offered back unchanged.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sessionclipboard {

using Contents = std::map<std::string, std::string>;  // MIME type → its bytes

// The session's clipboard owner's types from a SelectionOwnerChanged argument ("mime-types",
// which mutter 43 sends wrapped in a tuple, and "session-is-owner").
void readOwnerChange(GVariant* options, std::vector<std::string>& types, bool& sessionIsOwner);

class Clipboard {
public:
    Clipboard() = default;
    ~Clipboard() { stop(); }
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // Enables the session's clipboard and starts serving. False with error set.
    bool start(GDBusConnection* bus, const std::string& session, std::string& error);
    bool started() const { return Thread.joinable(); }
    // Stops serving. What we offered stays the clipboard's until the session ends.
    void stop();

    // What the clipboard holds, every type read whole; empty when it holds nothing. When the
    // contents are ours, what we offer. False with error when a type cannot be read (within
    // limit bytes in all, each within a few seconds).
    bool read(Contents& contents, size_t limit, std::string& error);
    // Makes contents the clipboard's and waits until the compositor has them (it announces the
    // change and reads the text it keeps for when we go). False with error set.
    bool offer(const Contents& contents, std::string& error);
    // Transfers of our contents served so far; waitForTransfer waits (up to timeout seconds) for
    // one more than since, finished; false when none came.
    unsigned transfers();
    bool waitForTransfer(unsigned since, double timeout);

    // The session's signals, on the serving thread.
    void onOwnerChanged(GVariant* args);
    void onTransfer(GVariant* args);

private:
    void serve();
    bool readType(const std::string& type, size_t limit, std::string& bytes, std::string& error);

    GDBusConnection* Bus = nullptr;   // start; the session's connection, not ours to close
    std::string Session;              // start; the session's object path
    std::thread Thread;               // start; runs serve until stop
    GMainContext* Context = nullptr;  // start; the thread's context
    GMainLoop* Loop = nullptr;        // start; quit by stop
    std::mutex Lock;                  // guards what follows
    std::condition_variable Changed;  // notified on every change below
    bool Serving = false;             // serve: the signals are subscribed
    Contents Offered;                 // offer; what we serve
    bool Owner = false;               // owner-change signals: our contents are the clipboard's
    unsigned OwnerChanges = 0;        // owner-change signals
    std::vector<std::string> Types;   // owner-change signals: the owner's types
    unsigned Served = 0;              // onTransfer: transfers answered
    int KeepsText = -1;               // offer: the compositor reads each new owner's text (-1: not known yet)
};

}  // namespace sessionclipboard
