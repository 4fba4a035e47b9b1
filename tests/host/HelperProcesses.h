// The processes below a test host: the web view's helper and WebKit's processes under it.
#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <unistd.h>
#include <utility>
#include <vector>

// Live processes below this one, as "name (pid)": the web view's helper and WebKit's processes
// under it. main() makes this process a child subreaper, so WebKit's processes stay below it
// even when the helper that started them dies first. Exited ones (zombies) do not count.
inline juce::StringArray helperProcesses()
{
    std::map<int, std::vector<std::pair<int, juce::String>>> childrenOf; // ppid -> (pid, name)
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // pid (comm) state ppid ...
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (pid > 0 && fields.size() > 2 && fields[1] != "Z")
            childrenOf[fields[2].getIntValue()].emplace_back (
                pid, stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false));
    }

    juce::StringArray found;
    std::vector<int> pending { (int) getpid() };
    while (! pending.empty())
    {
        const auto parent = pending.back();
        pending.pop_back();
        for (const auto& [pid, name] : childrenOf[parent])
        {
            found.add (name + " (" + juce::String (pid) + ")");
            pending.push_back (pid);
        }
    }
    return found;
}
