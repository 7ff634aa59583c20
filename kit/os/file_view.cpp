// What FileView does alike on every system; opening and closing a view are
// the system's.

#include "os.h"

#include <utility>

namespace kit::os
{
    FileView::FileView(FileView&& other) noexcept :
        data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
    {}

    FileView& FileView::operator=(FileView&& other) noexcept
    {
        if (this != &other) {
            Close();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    FileView::~FileView() { Close(); }
}
