// The round's memory of attribute reads: the platform's readAttribute. Reads within one round
// (between two waits, with no action in between) answer from memory: the logic walks the same
// window several times in a row, and each read is a request to the browser.
#include <map>

#include "tree-parts.h"

namespace tree {

// What an element is, as text: the key of the round's memory.
static std::string identity(const ElementData& e)
{
    std::string id = std::to_string(int(e.kind)) + ":" + std::to_string(e.pid);
    if (e.object) {
        const char* path = e.object->parent.path;
        AtspiApplication* app = e.object->parent.app;
        id += std::string(":") + (app && app->bus_name ? app->bus_name : "") + (path ? path : "");
    }
    return id + ":" + std::to_string(e.first);
}

static std::map<std::string, AxValue> Round;

// Every wait and every action starts a new round: what was read may have changed, and a browser
// that failed to answer once (busy loading a page) is asked again.
void forget()
{
    Round.clear();
    atspi::newRound();
}

}  // namespace tree

AxValue readAttribute(const Element& e, const std::string& name)
{
    if (!e || !atspi::start())
        return {};
    std::string key = tree::identity(*e) + "\x1f" + name;
    if (auto known = tree::Round.find(key); known != tree::Round.end())
        return known->second;
    AxValue value = tree::readFresh(*e, name);
    tree::Round.emplace(std::move(key), value);
    return value;
}
