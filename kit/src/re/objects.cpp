/*
 * Views the game's forms and actors through their layouts. A form's type code decides which
 * structure it is cast to, names and actor values come from calls through virtual slots, and the
 * offset of an actor's runtime block follows from the game version.
 */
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
            // The type code is the only evidence for the casts, so a new case must have its name
            // component where the cast type puts it.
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
            // 1.5.97 and 1.6.353 give false; 1.6.629 and 1.6.1170 give true.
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
        // Covers both a form type without a name component and a component that gives null.
        return name ? name : "";
    }

    const char* NameComponent::Name() const { return CallSlot<const char*>(this, kNameSlot); }

    float BaseActorValues::ValueOf(std::uint32_t index) const { return CallSlot<float>(this, kValueOfSlot, index); }

    std::size_t detail::ResolveRuntimeBlockOffset() noexcept
    {
        const std::size_t offset = From1_6_629() ? Actor::kRuntimeBlockFrom1_6_629 : Actor::kRuntimeBlockBefore1_6_629;
        // Threads that race here compute the same offset, so a repeated store does no harm.
        runtimeBlockOffset.store(offset, std::memory_order_relaxed);
        return offset;
    }

    TESNPC* Actor::BaseNpc() const noexcept
    {
        TESForm* base = reference.BaseForm();
        return base && base->TypeCode() == FormType::NPC ? reinterpret_cast<TESNPC*>(base) : nullptr;
    }
}
