#include "ComponentLoader.hxx"

#include <cstdlib>
#include <optional>
#include <utility>

namespace quillproof
{
namespace
{
constexpr char const FACTORY[] = "lingucomponent_Grammalecte_get_implementation";

// Where the install rules put the component libraries, from the program's
// directory: bin/quillproof and lib/quillproof/ under the same prefix.
constexpr char const INSTALLED_COMPONENT_DIR[] = "../lib/quillproof";

// The running program's own file, whatever directory it was started from.
std::optional<std::filesystem::path> programPath()
{
    std::error_code failed;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed)
        return std::nullopt;
    return path;
}
} // namespace

// An installed program finds its component relative to itself, so that the
// prefix can be anywhere, and moved; a program in the build tree has no such
// directory beside it and takes the library CMake built.
std::filesystem::path componentPath()
{
    if (char const* path = std::getenv("QUILLPROOF_COMPONENT"); path && *path)
        return path;
    std::filesystem::path const built = QUILLPROOF_DEFAULT_COMPONENT;
    auto const program = programPath();
    if (!program)
        return built;
    std::filesystem::path const directory =
        (program->parent_path() / INSTALLED_COMPONENT_DIR).lexically_normal();
    std::error_code failed;
    return std::filesystem::is_directory(directory, failed) ? directory / built.filename() : built;
}

Component Component::load(std::filesystem::path const& library)
{
    Component component(ComponentLibrary::open(library));
    ComponentLibrary const& opened = component.m_library;
    auto const instance = opened.create(FACTORY);
    component.m_proofreader =
        queryComponent<korvel::linguistic2::XProofreader>(instance, opened, "XProofreader");
    component.m_properties =
        queryComponent<korvel::beans::XPropertyAccess>(instance, opened, "XPropertyAccess");
    component.m_broadcaster = queryComponent<korvel::linguistic2::XLinguServiceEventBroadcaster>(
        instance, opened, "XLinguServiceEventBroadcaster");
    return component;
}

Component::Component(Component&& other) noexcept
    : m_library(std::move(other.m_library)), m_proofreader(std::move(other.m_proofreader)),
      m_properties(std::move(other.m_properties)), m_broadcaster(std::move(other.m_broadcaster))
{
}

Component::~Component()
{
    unload();
}

bool Component::isReachable() const
{
    for (auto const& property : m_properties->getPropertyValues())
        if (property.Name == std::u16string_view(u"IsReachable"))
            return property.Value.tryGet<bool>().value_or(false);
    return false;
}

void Component::unload() noexcept
{
    m_proofreader.clear();
    m_properties.clear();
    m_broadcaster.clear();
    m_library.close();
}
} // namespace quillproof
