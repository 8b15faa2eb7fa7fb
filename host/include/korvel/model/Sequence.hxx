// Sequence<T>: the host's reference-counted, immutable array.
//
// Copies share one buffer, so handing a sequence across an interface is cheap
// whatever its size. To change one, build a std::vector and make a new
// Sequence from it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace korvel::model
{
template <class T> class Sequence
{
public:
    Sequence() noexcept = default;
    Sequence(std::initializer_list<T> items) : Sequence(std::vector<T>(items)) {}
    explicit Sequence(std::vector<T> items)
    {
        if (!items.empty())
            m_items = std::make_shared<std::vector<T> const>(std::move(items));
    }

    std::int32_t getLength() const noexcept
    {
        return m_items ? static_cast<std::int32_t>(m_items->size()) : 0;
    }
    bool hasElements() const noexcept { return getLength() != 0; }
    T const& operator[](std::int32_t i) const noexcept
    {
        return (*m_items)[static_cast<std::size_t>(i)];
    }
    T const* begin() const noexcept { return m_items ? m_items->data() : nullptr; }
    T const* end() const noexcept { return m_items ? m_items->data() + m_items->size() : nullptr; }
    std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }

    friend bool operator==(Sequence const& a, Sequence const& b)
    {
        if (a.m_items == b.m_items)
            return true;
        return a.getLength() == b.getLength() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    std::shared_ptr<std::vector<T> const> m_items;
};
} // namespace korvel::model
