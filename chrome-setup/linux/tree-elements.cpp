// The elements the setup logic holds (the browser's application, its objects, the stand-in menu,
// extension cards): making them and the values that carry them, what they are and whose.
#include "tree-parts.h"

namespace tree {

Element make(ElementData::Kind kind, pid_t pid, Ref object, int first)
{
    auto e = std::make_shared<ElementData>();
    e->kind = kind;
    e->pid = pid;
    e->object = std::move(object);
    e->first = first;
    return e;
}

Element objectElement(Ref object, pid_t pid)
{
    return object ? make(ElementData::Object, pid, std::move(object)) : nullptr;
}

AxValue text(std::string s)
{
    AxValue v;
    v.kind = AxValue::Text;
    v.text = std::move(s);
    return v;
}

AxValue number(double n)
{
    AxValue v;
    v.kind = AxValue::Number;
    v.number = n;
    return v;
}

AxValue boolean(bool b)
{
    AxValue v;
    v.kind = AxValue::Boolean;
    v.boolean = b;
    return v;
}

AxValue ref(Element e)
{
    AxValue v;
    if (e) {
        v.kind = AxValue::Ref;
        v.element = std::move(e);
    }
    return v;
}

AxValue list(std::vector<Element> elements)
{
    AxValue v;
    v.kind = AxValue::List;
    v.list = std::move(elements);
    return v;
}

}  // namespace tree

// ---- the platform's operations on elements ----

Element applicationElement(pid_t pid)
{
    tree::follow(pid);
    return tree::make(ElementData::Application, pid);
}

// AT-SPI has one time-out for the whole process, so one set on an element applies to all.
void setMessagingTimeout(const Element&, double seconds)
{
    atspi::start();
    atspi::setTimeout(seconds);
}

pid_t elementPid(const Element& e)
{
    if (!e)
        return 0;
    if (e->kind != ElementData::Object)
        return e->pid;
    return atspi::pidOf(e->object).value_or(0);
}

// Only the dialog in front is known to be shown for the browser: the logic asks about the
// browser's focused window.
bool shownForApplication(const Element& window, pid_t app)
{
    if (!window || window->kind != ElementData::Object || atspi::pidOf(window->object) == app)
        return false;
    return atspi::sameObject(tree::delegatedDialog(app), window->object);
}

bool sameElement(const Element& a, const Element& b)
{
    if (!a || !b || a->kind != b->kind || a->pid != b->pid)
        return false;
    switch (a->kind) {
    case ElementData::Object:
        return atspi::sameObject(a->object, b->object);
    case ElementData::Card:
        return a->first == b->first && atspi::sameObject(a->object, b->object);
    default:
        return true;
    }
}
