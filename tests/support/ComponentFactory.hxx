// A component library opened as the office suite opens it (dlopen, then its
// one exported factory found by its C name), for the tests of the libraries
// themselves. It is never closed: the host library may still hold code of the
// component (static destructors it registered) until the process exits.
#pragma once

#include <korvel/model/Any.hxx>
#include <korvel/model/Reference.hxx>
#include <korvel/model/Sequence.hxx>
#include <korvel/model/XComponentContext.hxx>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace quilltest
{
class ComponentFactory
{
public:
    // Throws std::runtime_error with the loader's message.
    ComponentFactory(char const* library, char const* factory)
    {
        void* const handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
        m_factory = reinterpret_cast<Factory>(::dlsym(handle, factory));
        if (!m_factory)
            throw std::runtime_error(std::string("dlsym: ") + ::dlerror());
    }

    // A new instance; the reference is the one the factory gave.
    korvel::model::Reference<korvel::model::XInterface> create() const
    {
        return korvel::model::Reference<korvel::model::XInterface>(
            m_factory(nullptr, korvel::model::Sequence<korvel::model::Any>()),
            korvel::model::NO_ACQUIRE);
    }

private:
    using Factory =
        korvel::model::XInterface* (*)(korvel::model::XComponentContext*,
                                       korvel::model::Sequence<korvel::model::Any> const&);
    Factory m_factory = nullptr;
};
} // namespace quilltest
