// Runs the entry point of a shared module: the editor's GoogleTest suites, or the editor benchmark.
//
// Programs that open a real web view must run inside a shared library: JUCE's Linux web view starts
// a helper process that loads the module holding JUCE's code, the way a host loads a plug-in,
// and an executable cannot be loaded that way. The module is self-contained (JUCE and the
// program); this runner only loads it and hands over the command line.
#include <dlfcn.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s MODULE.so [gtest options]\n", argv[0]);
        return 2;
    }

    void* module = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf (stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 2;
    }

    using Entry = int (*) (int, char**);
    auto entry = reinterpret_cast<Entry> (dlsym (module, "lumor_run_tests"));
    if (entry == nullptr)
    {
        std::fprintf (stderr, "%s has no lumor_run_tests\n", argv[1]);
        return 2;
    }

    argv[1] = argv[0];
    return entry (argc - 1, argv + 1);
}
