// Inside the browser tree (browser-tree.h): what its files share. From the bottom up: focus
// tracking (tree-focus.cpp), the elements (tree-elements.cpp), extension cards (tree-cards.cpp),
// the AX attributes (tree-attributes.cpp), the round's memory of reads (tree-round.cpp) and the
// actions (tree-actions.cpp). What they need of the desktop is the DesktopSide given to connect.
#pragma once

#include <atspi/atspi.h>

#include <string>
#include <vector>

#include "browser-tree.h"

namespace tree {

using atspi::Ref;

constexpr double WaitStep = 0.05;
constexpr size_t FocusSearchLimit = 5000;
constexpr size_t MenuSearchLimit = 3000;
constexpr int AncestorLimit = 64;  // levels from an object up to its window

// What the desktop side answers (tree-focus.cpp keeps it).
const DesktopSide& desktop();

// ---- tree-focus.cpp ----

bool isDialogRole(int role);
// One object attribute (class, id, ...); empty when absent.
std::string attributeOf(const Ref& o, const char* name);
// The browser's own windows among its top-levels.
std::vector<Ref> topLevels(pid_t pid);
// The browser's dialog that was activated last, while it is still active; null otherwise.
Ref dialogInFront(pid_t pid);
Ref mainWindow(pid_t pid);
// The dialog another process shows for the browser, while it holds the desktop's focus.
Ref delegatedDialog(pid_t browser);
// That dialog's object and process as found last, whether or not it is still in front.
Ref lastDelegated();
pid_t lastDelegatedOwner();

// Breadth-first through the window, up to a bound, for the first object the test accepts.
template <class Test>
Ref searchIn(const Ref& root, size_t limit, Test test)
{
    std::vector<Ref> queue{root};
    for (size_t i = 0; i < queue.size() && i < limit; i++) {
        if (test(queue[i]))
            return queue[i];
        for (Ref& child : atspi::children(queue[i]))
            queue.push_back(child);
    }
    return nullptr;
}

// The object itself or the nearest of its ancestors (up to a bound) the test accepts.
template <class Test>
Ref ancestorOrSelf(const Ref& object, Test test)
{
    Ref at = object;
    for (int level = 0; at && level < AncestorLimit; level++, at = atspi::parent(at))
        if (test(at))
            return at;
    return nullptr;
}

// ---- tree-cards.cpp ----

// The list of extension cards on the extensions page, whose children are the cards' parts in a row.
bool isCardList(const Ref& o);
std::vector<Element> cardListChildren(const Ref& listObject, pid_t pid);
std::vector<Element> cardChildren(const ElementData& card);
// The card holding a direct child of the card list; the list itself for parts before any card.
Element cardOf(const Ref& listObject, const Ref& part, pid_t pid);

// ---- tree-attributes.cpp ----

bool isToggle(int role);
bool isControl(int role);
// An attribute read afresh, without the round's memory.
AxValue readFresh(const ElementData& e, const std::string& name);

// ---- tree-actions.cpp ----

// The index of the action that presses the object; -1 when none.
int pressIndex(const Ref& o);

// ---- tree-elements.cpp ----

Element make(ElementData::Kind kind, pid_t pid, Ref object = nullptr, int first = 0);
Element objectElement(Ref object, pid_t pid);
AxValue text(std::string s);
AxValue number(double n);
AxValue boolean(bool b);
AxValue ref(Element e);
AxValue list(std::vector<Element> elements);

}  // namespace tree
