#pragma once
// A stored hook target: the function a patch replaced, through which the
// hook hands a call on to the game. It holds the function's address and
// nothing else, so code outside C++ can jump through it.

#include <cstdint>

namespace kit
{
    template <class Function>
    class CallTarget;

    template <class Result, class... Args>
    class CallTarget<Result(Args...)>
    {
    public:
        constexpr CallTarget() noexcept = default;

        void Assign(std::uintptr_t function) noexcept { address_ = function; }

        // Calls the stored function with the arguments as given.
        Result Invoke(Args... args) const
        {
            return reinterpret_cast<Result (*)(Args...)>(address_)(args...);
        }

        std::uintptr_t address() const noexcept { return address_; }

    private:
        std::uintptr_t address_ = 0;
    };
}
