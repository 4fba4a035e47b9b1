// The built VST3 as a raw VST3 host loads it: the module with dlopen, its component and controller
// from the factory, each initialised, and the two connected (the controller finds its processor
// through the component). For what JUCE's own hosting never passes: a parameter text with no
// terminator, a window size it hasn't asked the editor about.
#pragma once

#include <juce_core/juce_core.h>

// The VST3 SDK's headers shadow names of their own.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstring>
#include <dlfcn.h>

namespace lumor::test
{
template <typename Interface>
Interface* queryFrom (Steinberg::FUnknown* object)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &result) != Steinberg::kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

// The one shared library below a bundle folder, opened; null when there isn't exactly one.
inline void* openBinaryIn (const juce::File& folder)
{
    const auto binaries = folder.findChildFiles (juce::File::findFiles, true, "*.so");
    return binaries.size() == 1 ? dlopen (binaries[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL) : nullptr;
}

class RawVst3
{
public:
    explicit RawVst3 (const juce::String& bundle)
    {
        auto* module = openBinaryIn (juce::File (bundle).getChildFile ("Contents"));
        if (module == nullptr)
            return;
        using ModuleEntry = bool (*) (void*);
        using GetFactory = Steinberg::IPluginFactory* (*)();
        auto entry = reinterpret_cast<ModuleEntry> (dlsym (module, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactory> (dlsym (module, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || ! entry (module))
            return;
        factory = getFactory();

        for (Steinberg::int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
        {
            Steinberg::PClassInfo info {};
            factory->getClassInfo (i, &info);
            void* object = nullptr;
            if (std::strcmp (info.category, kVstAudioEffectClass) == 0
                && factory->createInstance (info.cid, Steinberg::Vst::IComponent::iid, &object) == Steinberg::kResultOk)
                component = static_cast<Steinberg::Vst::IComponent*> (object);
            else if (std::strcmp (info.category, kVstComponentControllerClass) == 0
                     && factory->createInstance (info.cid, Steinberg::Vst::IEditController::iid, &object) == Steinberg::kResultOk)
                controller = static_cast<Steinberg::Vst::IEditController*> (object);
        }
        if (component == nullptr || controller == nullptr)
            return;
        component->initialize (nullptr);
        controller->initialize (nullptr);
        componentPoint = queryFrom<Steinberg::Vst::IConnectionPoint> (component);
        controllerPoint = queryFrom<Steinberg::Vst::IConnectionPoint> (controller);
        if (componentPoint == nullptr || controllerPoint == nullptr)
            return;
        controllerPoint->connect (componentPoint);
        componentPoint->connect (controllerPoint);
        connected = true;
    }

    ~RawVst3()
    {
        if (connected)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        for (auto* point : { controllerPoint, componentPoint })
            if (point != nullptr)
                point->release();
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
        if (factory != nullptr)
            factory->release();
    }

    RawVst3 (const RawVst3&) = delete;
    RawVst3& operator= (const RawVst3&) = delete;

    bool ok() const noexcept { return connected; }

    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;

private:
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
    bool connected = false;
};
} // namespace lumor::test
