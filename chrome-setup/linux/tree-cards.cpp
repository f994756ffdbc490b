// Extension cards: the extensions page shows each card as a run of siblings inside one list, with
// no node of its own. The card elements stand for those runs (browser::cardStarts finds them).
#include "browser.h"
#include "tree-parts.h"

namespace tree {

bool isCardList(const Ref& o) { return atspi::role(o) == ATSPI_ROLE_SECTION && attributeOf(o, "id") == "itemsList"; }

static std::vector<int> cardStarts(const std::vector<Ref>& parts)
{
    std::vector<std::string> ids;
    for (const Ref& part : parts)
        ids.push_back(attributeOf(part, "id"));
    return browser::cardStarts(ids);
}

std::vector<Element> cardListChildren(const Ref& listObject, pid_t pid)
{
    std::vector<Ref> parts = atspi::children(listObject);
    std::vector<int> starts = cardStarts(parts);
    std::vector<Element> out;
    int firstCard = starts.empty() ? int(parts.size()) : starts.front();
    for (int i = 0; i < firstCard; i++)
        out.push_back(objectElement(parts[size_t(i)], pid));
    for (int start : starts)
        out.push_back(make(ElementData::Card, pid, listObject, start));
    return out;
}

std::vector<Element> cardChildren(const ElementData& card)
{
    std::vector<Ref> parts = atspi::children(card.object);
    auto span = browser::cardParts(cardStarts(parts), card.first, int(parts.size()));
    if (!span)
        return {};
    std::vector<Element> out;
    for (int i = span->first; i < span->second; i++)
        out.push_back(objectElement(parts[size_t(i)], card.pid));
    return out;
}

Element cardOf(const Ref& listObject, const Ref& part, pid_t pid)
{
    std::vector<Ref> parts = atspi::children(listObject);
    std::vector<int> starts = cardStarts(parts);
    for (size_t i = 0; i < parts.size(); i++) {
        if (!atspi::sameObject(parts[i], part))
            continue;
        std::optional<int> card = browser::cardHolding(starts, int(i));
        return card ? make(ElementData::Card, pid, listObject, *card) : objectElement(listObject, pid);
    }
    return objectElement(listObject, pid);
}

}  // namespace tree
