// The module's entry point: one factory holding one plug-in, THE LUMOR.
#include "ClapPlugin.h"

#include <clap/clap.h>

#include <cstring>

namespace
{
const clap_plugin_factory factory {
    [] (const clap_plugin_factory*) -> uint32_t { return 1; },
    [] (const clap_plugin_factory*, uint32_t index) -> const clap_plugin_descriptor* {
        return index == 0 ? &lumor::clap::Plugin::descriptor : nullptr;
    },
    [] (const clap_plugin_factory*, const clap_host* host, const char* pluginId) -> const clap_plugin* {
        // The host is refused here if it has no get_extension, because init calls that function
        // without testing it; an id other than the descriptor's also gives null.
        if (host == nullptr || host->get_extension == nullptr || pluginId == nullptr
            || ! clap_version_is_compatible (host->clap_version) || std::strcmp (pluginId, lumor::clap::Plugin::descriptor.id) != 0)
            return nullptr;
        // The host owns the instance from here on and ends it through the plug-in's destroy, which
        // deletes the object itself.
        return (new lumor::clap::Plugin (host))->clapPlugin();
    },
};
} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry clap_entry {
    CLAP_VERSION_INIT,
    [] (const char*) { return true; },
    [] {},
    [] (const char* factoryId) -> const void* {
        // Null tells the host that no factory of that kind exists.
        return factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr;
    },
};
