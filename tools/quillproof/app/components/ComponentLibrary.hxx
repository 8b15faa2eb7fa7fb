// A component library opened the way the office suite opens one: dlopen, then
// the library's one exported factory, which gives the component's object.
//
//   ComponentLibrary library = ComponentLibrary::open(path);          // throws ComponentError
//   Reference<XInterface> object = library.create("lingucomponent_Grammalecte_get_implementation");
//   Reference<XProofreader> checker = queryComponent<XProofreader>(object, path, "XProofreader");
//   ... object.clear(); checker.clear();
//   library.close();   // or let the destructor do it
//
// The component's code lives in the library, so every reference to its
// objects, and every host value it made (sequences among them), must be gone
// before the library is closed. Each component type (the grammar checker in
// ComponentLoader.hxx, a spelling checker) keeps its references beside a
// ComponentLibrary and releases them first.
//
// Not thread-safe: one thread opens, creates and closes.
#pragma once

#include <korvel/model/Reference.hxx>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quillproof
{
// Where a host finds a component library: the environment variable
// `variable` when set; else, for an installed program, the library named
// like `built` in ../lib/quillproof beside the program; else `built` (the
// library CMake built), for a program in the build tree.
std::filesystem::path componentPath(char const* variable, std::filesystem::path const& built);

// A library that cannot be loaded or does not offer what the host needs.
class ComponentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class ComponentLibrary
{
public:
    // Throws ComponentError naming the library and the loader's reason.
    static ComponentLibrary open(std::filesystem::path const& library);

    ComponentLibrary(ComponentLibrary&& other) noexcept;
    ComponentLibrary& operator=(ComponentLibrary&&) = delete;
    ComponentLibrary(ComponentLibrary const&) = delete;
    ~ComponentLibrary();

    // Calls the exported factory `symbol` with the process component context.
    // The object's one reference becomes the caller's. Throws ComponentError
    // when there is no such symbol or the factory gives nothing.
    korvel::model::Reference<korvel::model::XInterface> create(char const* symbol) const;

    std::string const& name() const { return m_name; }

    // Closes the library; every reference to its objects must be gone. Idempotent.
    void close() noexcept;

private:
    ComponentLibrary() = default;

    void* m_handle = nullptr;
    std::string m_name;
};

// `object` queried for the interface `Interface`; throws ComponentError
// ("<library>: the checker does not offer <interfaceName>") when it has not.
template <class Interface>
korvel::model::Reference<Interface>
queryComponent(korvel::model::Reference<korvel::model::XInterface> const& object,
               ComponentLibrary const& library, char const* interfaceName)
{
    korvel::model::Reference<Interface> found(object, korvel::model::Query);
    if (!found.is())
        throw ComponentError(library.name() + ": the checker does not offer " + interfaceName);
    return found;
}
} // namespace quillproof
