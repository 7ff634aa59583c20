#include "kit/re/objects.h"

#include "kit/address/id.h"
#include "kit/address/module.h"
#include "kit/re/slots.h"

namespace RE
{
    namespace
    {
        const NameComponent* NameComponentOf(const TESForm* form) noexcept
        {
            switch (form->TypeCode()) {
            case FormType::NPC:
                return &reinterpret_cast<const TESNPC*>(form)->fullName;
            case FormType::Activator:
            case FormType::Container:
            case FormType::Door:
                return &reinterpret_cast<const TESBoundNamedObject*>(form)->fullName;
            default:
                return nullptr;
            }
        }

        bool From1_6_629() noexcept
        {
            const auto& version = kit::GameModule::Get().version;
            return version.major > 1 || (version.major == 1 && (version.minor > 6 || (version.minor == 6 &&
                                                                                       version.patch >= 629)));
        }
    }

    Actor* TESForm::ToActor() noexcept
    {
        return formType == FormType::ActorCharacter ? reinterpret_cast<Actor*>(this) : nullptr;
    }

    const char* TESForm::DisplayName() const noexcept
    {
        const auto* component = NameComponentOf(this);
        const char* name = component ? component->Name() : nullptr;
        return name ? name : "";
    }

    const char* NameComponent::Name() const { return CallSlot<const char*>(this, kNameSlot); }

    float BaseActorValues::ValueOf(std::uint32_t index) const { return CallSlot<float>(this, kValueOfSlot, index); }

    void* TESObjectREFR::SceneQuery() const { return CallSlot<void*>(this, kSceneQuerySlot); }

    ActorRuntimeBlock* Actor::RuntimeBlock() noexcept
    {
        static const std::size_t offset = From1_6_629() ? kRuntimeBlockFrom1_6_629 : kRuntimeBlockBefore1_6_629;
        return reinterpret_cast<ActorRuntimeBlock*>(reinterpret_cast<std::byte*>(this) + offset);
    }

    TESNPC* Actor::BaseNpc() const noexcept
    {
        TESForm* base = reference.BaseForm();
        return base && base->TypeCode() == FormType::NPC ? reinterpret_cast<TESNPC*>(base) : nullptr;
    }

    BSPointerHandle Actor::FurnitureInUse() noexcept
    {
        const ActorAIProcess* process = RuntimeBlock()->process;
        return process ? process->FurnitureInUse() : BSPointerHandle{ 0 };
    }

    bool Actor::SightCheck(TESObjectREFR* other, bool* seen)
    {
        using Function = bool (*)(Actor*, TESObjectREFR*, bool*);
        static const auto function = kit::GameFunction<Function>({ 53029, 53829 });
        return function(this, other, seen);
    }

    bool Actor::RunningCheck()
    {
        using Function = bool (*)(Actor*);
        static const auto function = kit::GameFunction<Function>({ 36252, 37234 });
        return function(this);
    }
}
