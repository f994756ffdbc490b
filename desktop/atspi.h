// The accessibility half of the Linux backend, over the AT-SPI2 client library: accessible objects
// by reference, the application of a pid, and attribute reads by their AX names, mapped from
// AT-SPI roles, states, relations and interfaces. Runs on the main thread; every request is
// bounded by one process-wide time-out. The hit test is in hit-test.h.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _AtspiAccessible AtspiAccessible;

namespace x11 {
struct Connection;
}

namespace atspi {

// One accessible object; copies share it. Null: no object.
using Ref = std::shared_ptr<AtspiAccessible>;

struct Value {
    enum Kind { Absent, Text, Number, Boolean, Object };
    Kind kind = Absent;
    std::string text;
    double number = 0;
    bool boolean = false;
    Ref object;
};

struct AxRole {
    const char* role = nullptr;     // never null once mapped
    const char* subrole = nullptr;  // null: none
};

// Connects to the accessibility bus once; false when there is none. Every call below starts it.
bool start();
// Bounds every request of the process from now on (AT-SPI has no per-object time-out).
void setTimeout(double seconds);
// Forgets which applications failed to answer in time. Until then requests to such an application
// answer "absent" at once, so a frozen application costs one time-out per round, not one per read.
void newRound();

// The deepest object at a point in global points, the topmost X window there naming the
// application (see hit-test.h). Null when nothing.
Ref objectAt(const x11::Connection& c, double x, double y);
// The process owning the object; none on error.
std::optional<pid_t> pidOf(const Ref& object);
// The application object of a pid; null when it has none on the accessibility bus.
Ref application(pid_t pid);
// Every application object of a pid: a toolkit may register more than one per process.
std::vector<Ref> applications(pid_t pid);
// Switches a browser's full tree on: browsers (and applications built on one) expose an empty
// placeholder below each window until a client asks for object attributes, so this asks the
// application and its top-levels once. An application is woken once per connection to the bus;
// a restarted one is a new connection and is woken again. False when it did not answer.
bool wakeTree(const Ref& application);
// An attribute by its AX name; Absent when unreadable, unknown or empty where AX has no value.
Value attribute(const x11::Connection& c, const Ref& object, std::string_view axName);
// The AX role and subrole of an AT-SPI role (an AtspiRole number); multiLine tells a text area
// from a text field, underMenuBar a menu-bar title from a submenu item, xmlRoles (the object
// attribute of that name, web content only) one kind of landmark from another.
AxRole axRole(int atspiRole, bool multiLine, bool underMenuBar, std::string_view xmlRoles = {});

// ---- Plain reads of one object, each bounded by the time-out; nothing or false on any failure ----

// Shares an object the library handed out (an event's source), taking a reference of our own.
Ref hold(AtspiAccessible* object);
// Same object: same application connection and object path.
bool sameObject(const Ref& a, const Ref& b);
// The AtspiRole number; ATSPI_ROLE_INVALID (0) when it cannot be read.
int role(const Ref& object);
std::optional<std::string> name(const Ref& object);
std::optional<std::string> description(const Ref& object);
// Whether the object's state set holds the state (an AtspiStateType number).
bool hasState(const Ref& object, int state);
Ref parent(const Ref& object);
std::vector<Ref> children(const Ref& object);
// The object attributes (toolkit, class, id, ...). Reading them is also what makes a browser
// build its full tree: until a client asks for attributes, it exposes an empty placeholder.
std::map<std::string, std::string> objectAttributes(const Ref& object);
// Action names in the object's order, and performing one by its index.
std::vector<std::string> actions(const Ref& object);
bool doAction(const Ref& object, int index);
// The whole text of the Text interface, and its first selection as character offsets.
std::optional<std::string> textOf(const Ref& object);
std::optional<std::pair<int, int>> selectionOf(const Ref& object);
// One attribute of the Document interface ("URI" for a page's address).
std::optional<std::string> documentAttribute(const Ref& object, const char* name);
// The first object inside root (root included) carrying the state, in tree order.
Ref firstWithState(const Ref& root, int state);
// The target of the object's first labelled-by relation.
Ref labelOf(const Ref& object);

// ---- Geometry of extents and X frames, in whole pixels ----

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};
bool contains(const Box& b, int x, int y);
// Equal but for the pixel or two that decorations and rounding add.
bool sameBox(const Box& a, const Box& b);
// The scale at which an application drawn scaled (GDK_SCALE=2) reports extents: the one, in
// quarter steps up to 8, that lays a top-level's extents onto its X frame; 1 when none larger does.
double scaleOf(const Box& extents, const Box& frame);

}  // namespace atspi
