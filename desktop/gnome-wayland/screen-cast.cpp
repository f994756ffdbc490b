// Screen-cast streams of the compositor consumed through PipeWire; see screen-cast.h.
#include "screen-cast.h"
#include "mutter-bus.h"
#include "portal-bus.h"
#include "restore-token.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <cstring>
#include <mutex>

using mutterbus::monotonic;

// A stream's PipeWire node appears 6-9 ms after its session starts on an idle machine.
static const double NodeTimeout = 5;

struct ScreenCast::Connection {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    // The PipeWire node each stream reads (under the loop's lock): when the compositor ends a
    // stream (its window closed, the compositor gone) the node leaves the registry.
    std::map<uint32_t, ScreenCast::Stream*> nodes;
    // Guards what the PipeWire thread hands over: every stream's latest frame and state, and
    // whether the connection broke. changed is signalled on each.
    std::mutex mutex;
    std::condition_variable changed;
    bool broken = false;
    std::string error;
};

struct ScreenCast::Stream {
    Connection* connection = nullptr;
    uint32_t node = 0;
    std::string session;          // the compositor's screen-cast session (D-Bus path)
    pw_stream* stream = nullptr;  // ours; touched only under the thread loop's lock
    spa_hook listener{};
    double requested = 0;  // when the stream was asked for
    // Set on the PipeWire thread only:
    spa_video_info_raw format{};
    std::vector<uint8_t> back;  // the frame being copied out of the mapped buffer
    // Under connection->mutex:
    int width = 0, height = 0;  // of latest: the part of the frame the crop marks
    bool alpha = false;
    std::vector<uint8_t> latest;            // packed rows, width * 4 bytes each
    spa_region crop{};                      // of the latest frame; size 0: none
    int streamWidth = 0, streamHeight = 0;  // the negotiated frame size
    double arrived = 0;                     // when the latest frame arrived
    uint64_t frames = 0;
    double firstFrame = 0;
    bool ended = false;  // the compositor ended the stream (or it failed)
    std::string endReason;
};

static void onCoreError(void* data, uint32_t id, int, int res, const char* message)
{
    auto* c = static_cast<ScreenCast::Connection*>(data);
    // Errors about one of our objects reach the stream's own state callback; this one is about
    // the connection itself (the PipeWire daemon went away).
    if (id != PW_ID_CORE)
        return;
    std::lock_guard<std::mutex> lock(c->mutex);
    c->broken = true;
    c->error = std::string("PipeWire: ") + (message ? message : spa_strerror(res));
    c->changed.notify_all();
}

static void onGlobalRemoved(void* data, uint32_t id)
{
    auto* c = static_cast<ScreenCast::Connection*>(data);
    auto found = c->nodes.find(id);
    if (found == c->nodes.end())
        return;
    std::lock_guard<std::mutex> lock(c->mutex);
    found->second->ended = true;
    found->second->endReason = "the compositor removed it";
    c->changed.notify_all();
}

static const pw_registry_events RegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = onGlobalRemoved;
    return e;
}();

static const pw_core_events CoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = onCoreError;
    return e;
}();

static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* s = static_cast<ScreenCast::Stream*>(data);
    if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED)
        return;
    std::lock_guard<std::mutex> lock(s->connection->mutex);
    s->ended = true;
    s->endReason = error ? error : "the compositor ended the stream";
    s->connection->changed.notify_all();
}

// Once the format is fixed, ask for buffers we can map (no GPU buffers) and for the crop
// metadata the compositor attaches to window streams.
static void onParamChanged(void* data, uint32_t id, const spa_pod* param)
{
    auto* s = static_cast<ScreenCast::Stream*>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &s->format) < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(s->connection->mutex);
        s->streamWidth = int(s->format.size.width);
        s->streamHeight = int(s->format.size.height);
        s->alpha = s->format.format == SPA_VIDEO_FORMAT_BGRA;
    }
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[3];
    params[0] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
                                   SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(s->stream, params, 3);
}

// Takes the newest queued buffer (giving older ones straight back), copies its pixels out of the
// mapped memory and hands them over. Buffers without pixels (cursor-only updates, corrupted
// frames) are given back untouched.
static void onProcess(void* data)
{
    auto* s = static_cast<ScreenCast::Stream*>(data);
    pw_buffer* newest = nullptr;
    for (pw_buffer* b; (b = pw_stream_dequeue_buffer(s->stream));) {
        if (newest)
            pw_stream_queue_buffer(s->stream, newest);
        newest = b;
    }
    if (!newest)
        return;
    spa_buffer* buffer = newest->buffer;
    spa_data& d = buffer->datas[0];
    int width = int(s->format.size.width), height = int(s->format.size.height);
    int stride = d.chunk ? d.chunk->stride : 0;
    if (stride <= 0)
        stride = width * 4;
    bool usable = buffer->n_datas > 0 && d.data && d.chunk && d.chunk->size > 0 &&
                  !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) && width > 0 && height > 0 &&
                  uint64_t(d.chunk->offset) + uint64_t(stride) * (height - 1) + uint64_t(width) * 4 <= d.maxsize;
    auto* meta =
        static_cast<spa_meta_region*>(spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
    spa_region crop = meta && spa_meta_region_is_valid(meta) ? meta->region : spa_region{};
    // A window stream's frame holds the window in its top-left part, which the crop marks: only
    // that part is copied.
    int left = 0, top = 0, copyWidth = width, copyHeight = height;
    if (crop.size.width > 0 && crop.size.height > 0) {
        left = std::clamp(crop.position.x, 0, width);
        top = std::clamp(crop.position.y, 0, height);
        copyWidth = std::min(int(crop.size.width), width - left);
        copyHeight = std::min(int(crop.size.height), height - top);
    }
    if (usable && copyWidth > 0 && copyHeight > 0) {
        const uint8_t* from =
            static_cast<const uint8_t*>(d.data) + d.chunk->offset + size_t(top) * stride + size_t(left) * 4;
        size_t row = size_t(copyWidth) * 4;
        s->back.resize(row * copyHeight);
        if (size_t(stride) == row)
            memcpy(s->back.data(), from, s->back.size());
        else
            for (int y = 0; y < copyHeight; y++)
                memcpy(s->back.data() + y * row, from + size_t(y) * stride, row);
        double now = monotonic();
        std::lock_guard<std::mutex> lock(s->connection->mutex);
        s->latest.swap(s->back);
        s->width = copyWidth;
        s->height = copyHeight;
        s->crop = crop;
        s->arrived = now;
        if (s->frames++ == 0)
            s->firstFrame = now;
        s->connection->changed.notify_all();
    }
    pw_stream_queue_buffer(s->stream, newest);
}

static const pw_stream_events StreamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onStateChanged;
    e.param_changed = onParamChanged;
    e.process = onProcess;
    return e;
}();

ScreenCast::ScreenCast() = default;

ScreenCast::~ScreenCast() { close(); }

// A socket connected to the PipeWire daemon at path; -1 with error set.
static int connectSocket(const std::string& path, std::string& error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return error = "PipeWire socket path too long: " + path, -1;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        error = "cannot connect to PipeWire at " + path + ": " + strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

bool ScreenCast::open(const std::string& busAddress, const std::string& pipewireSocket, std::string& error)
{
    close();
    Bus = mutterbus::connect(busAddress, error);
    if (!Bus)
        return false;
    int fd = pipewireSocket.empty() ? -2 : connectSocket(pipewireSocket, error);
    if (fd == -1 || !connectPipeWire(fd, error)) {
        close();
        return false;
    }
    return true;
}

// The PipeWire thread and our connection: through fd, or the default socket when fd is -2.
bool ScreenCast::connectPipeWire(int fd, std::string& error)
{
    pw_init(nullptr, nullptr);
    Pipewire = std::make_unique<Connection>();
    Connection& c = *Pipewire;
    c.loop = pw_thread_loop_new("krelvo-capture", nullptr);
    c.context = c.loop ? pw_context_new(pw_thread_loop_get_loop(c.loop), nullptr, 0) : nullptr;
    if (!c.context || pw_thread_loop_start(c.loop) < 0) {
        if (fd >= 0)
            ::close(fd);
        return error = "cannot start a PipeWire loop", false;
    }
    pw_thread_loop_lock(c.loop);
    c.core = fd == -2 ? pw_context_connect(c.context, nullptr, 0) : pw_context_connect_fd(c.context, fd, nullptr, 0);
    if (c.core) {
        pw_core_add_listener(c.core, &c.coreListener, &CoreEvents, &c);
        c.registry = pw_core_get_registry(c.core, PW_VERSION_REGISTRY, 0);
        if (c.registry)
            pw_registry_add_listener(c.registry, &c.registryListener, &RegistryEvents, &c);
    }
    pw_thread_loop_unlock(c.loop);
    if (!c.core)
        return error = std::string("cannot connect to PipeWire: ") + strerror(errno), false;
    return true;
}

void ScreenCast::noteAction()
{
    if (Pipewire) {
        std::lock_guard<std::mutex> lock(Pipewire->mutex);
        LastAction = monotonic();
    }
}

// Our PipeWire consumer of a stream's node, asking for frames of width x height (the compositor
// may answer another size) in BGRx or BGRA.
bool ScreenCast::consume(Stream& s, uint32_t node, int width, int height, std::string& error)
{
    Connection& c = *Pipewire;
    bool ok = true;
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_rectangle size = SPA_RECTANGLE(uint32_t(std::max(width, 1)), uint32_t(std::max(height, 1))),
                  smallest = SPA_RECTANGLE(1, 1), largest = SPA_RECTANGLE(16384, 16384);
    spa_fraction rate = SPA_FRACTION(0, 1), slowest = SPA_FRACTION(0, 1), fastest = SPA_FRACTION(1000, 1);
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
    pw_thread_loop_lock(c.loop);
    s.stream = pw_stream_new(c.core, "krelvo-capture",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (s.stream) {
        s.node = node;
        c.nodes[node] = &s;
        pw_stream_add_listener(s.stream, &s.listener, &StreamEvents, &s);
        int res =
            pw_stream_connect(s.stream, PW_DIRECTION_INPUT, node,
                              pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), &format, 1);
        if (res < 0) {
            ok = false;
            error = std::string("cannot connect to the stream: ") + spa_strerror(res);
        }
    } else {
        ok = false;
        error = "cannot make a PipeWire stream";
    }
    pw_thread_loop_unlock(c.loop);
    return ok;
}

// The compositor's side of a stream: a session of its own (a session's streams start together,
// and one session per stream lets each end alone), recording one window or the primary monitor
// with the pointer left out, started; then our consumer of its node.
ScreenCast::Stream* ScreenCast::streamFor(uint64_t key, int width, int height, std::string& error)
{
    auto found = Streams.find(key);
    if (found != Streams.end())
        return found->second.get();
    if (!Bus || !Pipewire)
        return error = "capture is not open", nullptr;
    if (!PortalSession.empty())
        return error = key ? "the portal's screen cast shows the monitor only" : "the portal's screen cast ended",
               nullptr;
    auto s = std::make_unique<Stream>();
    s->connection = Pipewire.get();
    GVariant* reply = nullptr;
    if (!mutterbus::call(Bus, "/org/gnome/Mutter/ScreenCast", mutterbus::ScreenCastName, "CreateSession",
                         g_variant_new_parsed("(@a{sv} {},)"), "(o)", &reply, error))
        return nullptr;
    s->session = mutterbus::pathFrom(reply);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "cursor-mode", g_variant_new_uint32(0));
    s->requested = monotonic();
    bool ok;
    if (key) {
        g_variant_builder_add(&properties, "{sv}", "window-id", g_variant_new_uint64(key));
        ok = mutterbus::call(Bus, s->session, mutterbus::ScreenCastSessionInterface, "RecordWindow",
                             g_variant_new("(a{sv})", &properties), "(o)", &reply, error);
    } else {
        ok = mutterbus::call(Bus, s->session, mutterbus::ScreenCastSessionInterface, "RecordMonitor",
                             g_variant_new("(sa{sv})", "", &properties), "(o)", &reply, error);
    }
    uint32_t node = 0;
    std::string streamPath = ok ? mutterbus::pathFrom(reply) : "";
    ok = ok && mutterbus::startAndWaitForNode(Bus, s->session, mutterbus::ScreenCastSessionInterface, streamPath,
                                              NodeTimeout, node, error);
    ok = ok && consume(*s, node, width, height, error);
    Stream* made = s.get();
    Streams[key] = std::move(s);
    if (!ok) {
        dropWindow(key);
        return nullptr;
    }
    return made;
}

bool ScreenCast::capture(uint64_t key, const shellwindows::Rect& place, screencast::Image& image, std::string& error)
{
    Stream* s = streamFor(key, place.width, place.height, error);
    if (!s)
        return false;
    Connection& c = *Pipewire;
    std::unique_lock<std::mutex> lock(c.mutex);
    auto waitUntil = [&](double end, auto&& done) {
        while (!done() && !s->ended && !c.broken && monotonic() < end)
            c.changed.wait_for(lock, std::chrono::duration<double>(end - monotonic()));
    };
    // A new stream: its first frame.
    waitUntil(s->requested + FirstFrameTimeout, [&] { return s->frames > 0; });
    // Drawn since the owner's last action: a frame that came after it, then a quiet moment.
    double action = LastAction;
    if (s->frames > 0 && s->arrived < action) {
        waitUntil(action + FreshWait, [&] { return s->arrived >= action; });
        if (s->arrived >= action)
            for (double end = action + FreshWait + QuietGap; !s->ended && !c.broken && monotonic() < end;) {
                double quietAt = s->arrived + QuietGap;
                if (monotonic() >= quietAt)
                    break;
                c.changed.wait_for(lock, std::chrono::duration<double>(std::min(quietAt, end) - monotonic()));
            }
    }
    if (c.broken || s->ended || s->frames == 0) {
        error = c.broken   ? c.error
                : s->ended ? "the screen-cast stream ended: " + s->endReason
                           : "the screen-cast stream sent no frame";
        bool ended = s->ended;
        lock.unlock();
        if (ended)
            dropWindow(key);  // a later capture asks the compositor again
        return false;
    }
    image.x = key || PortalSession.empty() ? place.x : PortalMonitor.x;
    image.y = key || PortalSession.empty() ? place.y : PortalMonitor.y;
    image.width = s->width;
    image.height = s->height;
    image.alpha = s->alpha;
    image.pixels.assign(s->latest.begin(), s->latest.end());
    image.frameAge = monotonic() - s->arrived;
    return true;
}

bool ScreenCast::captureWindow(const shellwindows::Window& window, screencast::Image& image, std::string& error)
{
    if (window.id == 0)
        return error = "no window id", false;
    return capture(window.id, window.buffer, image, error);
}

// The monitor's stream has the monitor's size whatever is proposed.
bool ScreenCast::captureMonitor(screencast::Image& image, std::string& error)
{
    return capture(0, {0, 0, 1, 1}, image, error);
}

bool ScreenCast::info(uint64_t key, screencast::StreamInfo& info)
{
    auto found = Streams.find(key);
    if (found == Streams.end() || !Pipewire)
        return false;
    Stream& s = *found->second;
    std::lock_guard<std::mutex> lock(Pipewire->mutex);
    info.width = s.streamWidth;
    info.height = s.streamHeight;
    info.alpha = s.alpha;
    info.cropX = s.crop.position.x;
    info.cropY = s.crop.position.y;
    info.cropWidth = int(s.crop.size.width);
    info.cropHeight = int(s.crop.size.height);
    info.frames = s.frames;
    info.firstFrameSeconds = s.frames ? s.firstFrame - s.requested : 0;
    info.lastFrameAt = s.arrived;
    return true;
}

// Our consumer goes first (under the loop's lock, so no callback runs meanwhile), then the
// compositor's session; a compositor already gone answers an error, which changes nothing.
void ScreenCast::dropWindow(uint64_t key)
{
    auto found = Streams.find(key);
    if (found == Streams.end())
        return;
    Stream& s = *found->second;
    if (s.stream) {
        pw_thread_loop_lock(Pipewire->loop);
        Pipewire->nodes.erase(s.node);
        spa_hook_remove(&s.listener);
        pw_stream_destroy(s.stream);
        pw_thread_loop_unlock(Pipewire->loop);
    }
    std::string ignored;
    if (!s.session.empty() && Bus && PortalSession.empty())
        mutterbus::call(Bus, s.session, mutterbus::ScreenCastSessionInterface, "Stop", nullptr, nullptr, nullptr,
                        ignored);
    Streams.erase(found);
}

void ScreenCast::close()
{
    while (!Streams.empty())
        dropWindow(Streams.begin()->first);
    if (Pipewire) {
        Connection& c = *Pipewire;
        if (c.loop)
            pw_thread_loop_stop(c.loop);
        if (c.registry) {
            spa_hook_remove(&c.registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(c.registry));
        }
        if (c.core) {
            spa_hook_remove(&c.coreListener);
            pw_core_disconnect(c.core);
        }
        if (c.context)
            pw_context_destroy(c.context);
        if (c.loop)
            pw_thread_loop_destroy(c.loop);
        Pipewire.reset();
    }
    if (Bus) {
        portalbus::closeSession(Bus, PortalSession);
        mutterbus::disconnect(Bus);
        Bus = nullptr;
    }
    PortalSession.clear();
    PortalMonitor = {};
    LastAction = 0;
}

// The portal's screen cast of one monitor: a session restored from the kept token when the
// portal still knows it (no dialog, about 20 ms), else the person's choice in the portal's dialog
// (only when ask), kept until revoked; the new token the start answers replaces the kept one.
// PipeWire is reached through the remote the portal opens for the session, which shows only its
// streams.
bool ScreenCast::openThroughPortal(const std::string& busAddress, const std::string& tokenFile, bool ask,
                                   std::string& error, bool& refused)
{
    close();
    refused = false;
    Bus = mutterbus::connect(busAddress, error);
    if (!Bus)
        return false;
    std::string token = restoretoken::read(tokenFile);
    bool known = portalbus::screenCastTokenKnown(Bus, token);
    if (!known && !ask) {
        refused = true;
        error = "the person has not allowed the portal's screen cast (no kept consent)";
        close();
        return false;
    }
    PortalSession = portalbus::createSession(Bus, portalbus::ScreenCastInterface, error);
    bool ok = !PortalSession.empty();
    portalbus::Answer answer = portalbus::Answer::Failed;
    if (ok) {
        answer = portalbus::selectMonitor(Bus, PortalSession, true, known ? token : "", error);
        ok = answer == portalbus::Answer::Granted;
    }
    GVariant* results = nullptr;
    if (ok) {
        // A restored cast shows no dialog; should the portal ask anyway (the monitor changed),
        // a run that may not ask withdraws the dialog after a short wait.
        answer = portalbus::start(Bus, portalbus::ScreenCastInterface, PortalSession,
                                  ask ? portalbus::ConsentTimeout : portalbus::StepTimeout, &results, error);
        ok = answer == portalbus::Answer::Granted;
    }
    refused = answer == portalbus::Answer::Refused;
    std::vector<portalbus::Stream> streams = portalbus::streamsOf(results);
    // The person's choice is kept only when they ticked the dialog's "Remember this selection";
    // then the start answers the token to keep (the same again for a restored cast, on portal
    // 1.16), so the file always holds the latest (or nothing).
    const char* newToken = nullptr;
    // A token that cannot be written is not kept: the next check says so (no consent kept).
    if (ok) {
        std::string ignored;
        if (!(results && g_variant_lookup(results, "restore_token", "&s", &newToken)))
            newToken = "";
        restoretoken::write(tokenFile, newToken, ignored);
    }
    if (results)
        g_variant_unref(results);
    if (ok && streams.empty())
        ok = false, error = "the portal's screen cast has no stream";
    int fd = ok ? portalbus::openPipeWireRemote(Bus, PortalSession, error) : -1;
    ok = ok && fd >= 0 && connectPipeWire(fd, error);
    if (ok) {
        PortalMonitor = {streams.front().x, streams.front().y, streams.front().width, streams.front().height};
        auto s = std::make_unique<Stream>();
        s->connection = Pipewire.get();
        s->requested = monotonic();  // from the person's answer (or the restore) to the first frame
        ok = consume(*s, streams.front().node, std::max(PortalMonitor.width, 1), std::max(PortalMonitor.height, 1),
                     error);
        Streams[0] = std::move(s);
    }
    if (!ok)
        close();
    return ok;
}
