/*
 * Finds processes below a given one by reading /proc and filtering by parent pid and state. Each
 * query takes a fresh table and keeps nothing between calls, so a process may have exited by the
 * time the caller uses its pid.
 */
#pragma once

// Live processes below a given one, read from /proc. Zombies do not count: they use no CPU and
// are only waiting for their parent to reap them.

#include <dirent.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace lumor_test
{
    struct ProcessInfo
    {
        pid_t parent = 0;
        char state = '?';
    };

    inline std::map<pid_t, ProcessInfo> readProcessTable()
    {
        std::map<pid_t, ProcessInfo> table;

        if (auto* dir = opendir ("/proc"))
        {
            while (auto* entry = readdir (dir))
            {
                // atoi gives 0 for names such as "self" or "meminfo", so the check below leaves
                // just the process folders.
                const auto pid = (pid_t) std::atoi (entry->d_name);

                if (pid <= 0)
                    continue;

                const auto path = "/proc/" + std::string (entry->d_name) + "/stat";

                // A process can exit after readdir lists it; the open then fails and it is left
                // out.
                if (auto* file = std::fopen (path.c_str(), "r"))
                {
                    char buffer[1024] {};
                    const auto size = std::fread (buffer, 1, sizeof (buffer) - 1, file);
                    std::fclose (file);

                    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
                    const std::string line (buffer, size);
                    // Searching from the end copes with a ')' inside the name: in "7 (a) b) S 1"
                    // the state S is two characters past the last one and the parent pid 1 is four
                    // past it.
                    const auto close = line.rfind (')');

                    // Keeps both reads below inside the line, and skips an empty or cut-off one.
                    if (close == std::string::npos || close + 4 >= line.size())
                        continue;

                    ProcessInfo info;
                    info.state  = line[close + 2];
                    info.parent = (pid_t) std::atoi (line.c_str() + close + 4);
                    table[pid] = info;
                }
            }

            closedir (dir);
        }

        return table;
    }

    // Walks down from root within a single snapshot; root itself is not in the result.
    inline std::vector<pid_t> liveDescendants (pid_t root)
    {
        const auto table = readProcessTable();
        std::vector<pid_t> found, queue { root };

        while (! queue.empty())
        {
            const auto parent = queue.back();
            queue.pop_back();

            for (const auto& [pid, info] : table)
            {
                if (info.parent != parent)
                    continue;

                // Queued before the state test, so the walk also continues below a process that
                // isn't counted.
                queue.push_back (pid);

                if (info.state != 'Z' && info.state != 'X')
                    found.push_back (pid);
            }
        }

        return found;
    }

    inline std::vector<pid_t> liveChildren (pid_t parent)
    {
        std::vector<pid_t> found;

        for (const auto& [pid, info] : readProcessTable())
            if (info.parent == parent && info.state != 'Z' && info.state != 'X')
                found.push_back (pid);

        return found;
    }

    // A pid missing from the table counts as dead, just like a zombie.
    inline bool isAlive (pid_t pid)
    {
        const auto table = readProcessTable();
        const auto it = table.find (pid);
        return it != table.end() && it->second.state != 'Z' && it->second.state != 'X';
    }
}
