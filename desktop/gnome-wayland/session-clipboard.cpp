// A remote-desktop session's clipboard, read and offered; see session-clipboard.h.
#include "session-clipboard.h"
#include "mutter-bus.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>

namespace sessionclipboard {

static const char* const SessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
static const char* const Utf8Text = "text/plain;charset=utf-8";
// How long one type may take to arrive from its owner, and how long the compositor may take to
// announce that our offer is the clipboard's (a few ms measured).
static const double ReadTimeout = 3;
static const double OwnerTimeout = 2;
// The compositor reads the text of every new clipboard owner at once (it keeps it for when the
// owner goes: measured on mutter 43, in the millisecond of the owner change); offer waits up to
// this long for that read, so it is never taken for a paste.
static const double KeepingReadTimeout = 3;

void readOwnerChange(GVariant* options, std::vector<std::string>& types, bool& sessionIsOwner)
{
    types.clear();
    sessionIsOwner = false;
    GVariant* list = g_variant_lookup_value(options, "mime-types", nullptr);
    if (list && g_variant_is_of_type(list, G_VARIANT_TYPE("(as)"))) {
        GVariant* inner = g_variant_get_child_value(list, 0);
        g_variant_unref(list);
        list = inner;
    }
    if (list && g_variant_is_of_type(list, G_VARIANT_TYPE("as"))) {
        GVariantIter it;
        const char* type = nullptr;
        g_variant_iter_init(&it, list);
        while (g_variant_iter_next(&it, "&s", &type))
            types.push_back(type);
    }
    if (list)
        g_variant_unref(list);
    gboolean owner = FALSE;
    if (g_variant_lookup(options, "session-is-owner", "b", &owner))
        sessionIsOwner = owner;
}

// A session method that answers a file descriptor ("(h)"); -1 with error set.
static int callForFd(GDBusConnection* bus, const std::string& session, const char* method, GVariant* args,
                     std::string& error)
{
    return mutterbus::callForFd(bus, mutterbus::RemoteDesktopName, session, SessionInterface, method, args, error);
}

static bool writeAll(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

static void onSignal(GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* args,
                     gpointer data)
{
    auto* clipboard = static_cast<Clipboard*>(data);
    if (!strcmp(name, "SelectionTransfer"))
        clipboard->onTransfer(args);
    else
        clipboard->onOwnerChanged(args);
}

void Clipboard::onOwnerChanged(GVariant* args)
{
    if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(a{sv})")))
        return;
    GVariant* options = g_variant_get_child_value(args, 0);
    std::lock_guard<std::mutex> hold(Lock);
    readOwnerChange(options, Types, Owner);
    g_variant_unref(options);
    OwnerChanges++;
    Changed.notify_all();
}

// Answers a request for our contents: the bytes of the type asked for into the descriptor the
// compositor gives, then whether they were there.
void Clipboard::onTransfer(GVariant* args)
{
    if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(su)")))
        return;
    const char* type = nullptr;
    guint32 serial = 0;
    g_variant_get(args, "(&su)", &type, &serial);
    std::string bytes;
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(Lock);
        auto it = Offered.find(type);
        found = it != Offered.end();
        if (found)
            bytes = it->second;
    }
    std::string error;
    int fd = callForFd(Bus, Session, "SelectionWrite", g_variant_new("(u)", serial), error);
    bool written = fd >= 0 && found && writeAll(fd, bytes);
    if (fd >= 0)
        close(fd);
    mutterbus::call(Bus, Session, SessionInterface, "SelectionWriteDone", g_variant_new("(ub)", serial, written),
                    nullptr, nullptr, error);
    std::lock_guard<std::mutex> hold(Lock);
    Served++;
    Changed.notify_all();
}

// The thread: signals of the session are dispatched here, so a transfer is answered whatever the
// caller does meanwhile.
void Clipboard::serve()
{
    g_main_context_push_thread_default(Context);
    guint transfer =
        g_dbus_connection_signal_subscribe(Bus, nullptr, SessionInterface, "SelectionTransfer", Session.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
    guint owner =
        g_dbus_connection_signal_subscribe(Bus, nullptr, SessionInterface, "SelectionOwnerChanged", Session.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
    {
        std::lock_guard<std::mutex> hold(Lock);
        Serving = true;
        Changed.notify_all();
    }
    g_main_loop_run(Loop);
    g_dbus_connection_signal_unsubscribe(Bus, transfer);
    g_dbus_connection_signal_unsubscribe(Bus, owner);
    while (g_main_context_iteration(Context, false)) {
    }
    g_main_context_pop_thread_default(Context);
}

bool Clipboard::start(GDBusConnection* bus, const std::string& session, std::string& error)
{
    stop();
    Bus = bus;
    Session = session;
    Context = g_main_context_new();
    Loop = g_main_loop_new(Context, false);
    Thread = std::thread([this] { serve(); });
    // The subscriptions must be in place before the clipboard is enabled: enabling announces the
    // current owner's types at once.
    {
        std::unique_lock<std::mutex> hold(Lock);
        Changed.wait(hold, [&] { return Serving; });
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    if (mutterbus::call(Bus, Session, SessionInterface, "EnableClipboard", g_variant_new("(a{sv})", &options), nullptr,
                        nullptr, error))
        return true;
    stop();
    return false;
}

void Clipboard::stop()
{
    if (!Thread.joinable())
        return;
    g_main_loop_quit(Loop);
    Thread.join();
    g_main_loop_unref(Loop);
    g_main_context_unref(Context);
    Loop = nullptr;
    Context = nullptr;
    std::lock_guard<std::mutex> hold(Lock);
    Offered.clear();
    Owner = Serving = false;
    OwnerChanges = Served = 0;
    Types.clear();
}

static bool hasNoOwner(const std::string& error) { return error.find("No selection owner") != std::string::npos; }

// One type read whole from the descriptor the compositor gives; its owner writes it meanwhile.
static bool isReadInProgress(const std::string& error) { return error.find("read in parallel") != std::string::npos; }

bool Clipboard::readType(const std::string& type, size_t limit, std::string& bytes, std::string& error)
{
    // The compositor finishes a read a moment after its descriptor reaches its end, and refuses
    // the next one until then ("Tried to read in parallel"): the next read retries for a while.
    int fd = -1;
    for (double end = mutterbus::monotonic() + ReadTimeout; fd < 0;) {
        error.clear();
        fd = callForFd(Bus, Session, "SelectionRead", g_variant_new("(s)", type.c_str()), error);
        if (fd < 0 && (!isReadInProgress(error) || mutterbus::monotonic() > end))
            return false;
        if (fd < 0)
            g_usleep(2000);
    }
    error.clear();
    bytes.clear();
    double end = mutterbus::monotonic() + ReadTimeout;
    bool done = false;
    while (!done && mutterbus::monotonic() < end && bytes.size() <= limit) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[65536];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        done = n <= 0;
        if (n > 0)
            bytes.append(buffer, size_t(n));
    }
    close(fd);
    if (bytes.size() > limit)
        return error = "the clipboard holds more than can be kept to give it back", false;
    if (!done)
        return error = "the clipboard's " + type + " did not arrive", false;
    return true;
}

bool Clipboard::read(Contents& contents, size_t limit, std::string& error)
{
    contents.clear();
    std::vector<std::string> types;
    {
        std::unique_lock<std::mutex> hold(Lock);
        if (Owner)
            return contents = Offered, true;
        // Enabling the clipboard announces its owner's types on our thread a moment after the call
        // returns, and announces nothing when there is no owner (measured). So, before the first
        // announcement: no owner answers a read with an error, and an owner's types are awaited.
        if (OwnerChanges == 0) {
            hold.unlock();
            std::string bytes, why;
            if (!readType(Utf8Text, limit, bytes, why) && hasNoOwner(why))
                return true;
            hold.lock();
            Changed.wait_for(hold, std::chrono::duration<double>(OwnerTimeout), [&] { return OwnerChanges > 0; });
            if (Owner)
                return contents = Offered, true;
        }
        types = OwnerChanges > 0 ? Types : std::vector<std::string>{Utf8Text};
    }
    for (const auto& type : types) {
        std::string bytes, why;
        if (!readType(type, limit, bytes, why) && hasNoOwner(why)) {
            contents.clear();  // the owner went meanwhile: the clipboard holds nothing
            return true;
        }
        if (!why.empty())
            return error = why, false;
        limit -= bytes.size();
        contents[type] = std::move(bytes);
    }
    return true;
}

bool Clipboard::offer(const Contents& contents, std::string& error)
{
    unsigned changes = 0, served = 0;
    GVariantBuilder types;
    g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
    {
        std::lock_guard<std::mutex> hold(Lock);
        Offered = contents;
        changes = OwnerChanges;
        served = Served;
        for (const auto& type : contents)
            g_variant_builder_add(&types, "s", type.first.c_str());
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&types));
    if (!mutterbus::call(Bus, Session, SessionInterface, "SetSelection", g_variant_new("(a{sv})", &options), nullptr,
                         nullptr, error))
        return false;
    std::unique_lock<std::mutex> hold(Lock);
    auto wait = [&](double seconds, auto done) {
        return Changed.wait_for(hold, std::chrono::duration<double>(seconds), done);
    };
    if (!wait(OwnerTimeout, [&] { return OwnerChanges > changes && Owner; }))
        return error = "the compositor did not take our clipboard", false;
    // A paste is told by the transfer after Ctrl+V, so the compositor's own read must be over by
    // then, however late a loaded machine lets it come (a 0.1 s wait once took it for the paste).
    // Whether this compositor reads at all is learnt at the first offer.
    if (contents.count(Utf8Text) && KeepsText != 0) {
        bool read = wait(KeepingReadTimeout, [&] { return Served > served; });
        if (KeepsText < 0)
            KeepsText = read;
    }
    return true;
}

unsigned Clipboard::transfers()
{
    std::lock_guard<std::mutex> hold(Lock);
    return Served;
}

bool Clipboard::waitForTransfer(unsigned since, double timeout)
{
    std::unique_lock<std::mutex> hold(Lock);
    return Changed.wait_for(hold, std::chrono::duration<double>(timeout), [&] { return Served > since; });
}

}  // namespace sessionclipboard
