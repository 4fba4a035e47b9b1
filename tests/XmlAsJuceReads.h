#pragma once

// JUCE's own reading of a document, as a parameter tree takes it: without text elements, and with
// the first of any repeated attribute. The state's reader must build the same tree for every
// document it accepts; the reader's tests and the fuzzer both compare the two.
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace lumor::test
{
inline std::unique_ptr<juce::XmlElement> readAsJuceDoes (const juce::String& text)
{
    auto xml = juce::parseXML (text);
    if (xml == nullptr)
        return nullptr;

    std::vector<juce::XmlElement*> pending { xml.get() };
    while (! pending.empty())
    {
        auto* e = pending.back();
        pending.pop_back();
        e->deleteAllTextElements();

        juce::StringArray names, values;
        for (int i = 0; i < e->getNumAttributes(); ++i)
            if (! names.contains (e->getAttributeName (i)))
            {
                names.add (e->getAttributeName (i));
                values.add (e->getAttributeValue (i));
            }
        e->removeAllAttributes();
        for (int i = 0; i < names.size(); ++i)
            e->setAttribute (names[i], values[i]);

        for (auto* child : e->getChildIterator())
            pending.push_back (child);
    }
    return xml;
}
} // namespace lumor::test
