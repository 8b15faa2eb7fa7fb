// The key functions of the host's interfaces and exceptions: defining their
// destructors here gives each one vtable and one typeinfo, exported from the
// host library, which every component shares.
#include <korvel/beans/PropertyValue.hxx>
#include <korvel/container/XNameAccess.hxx>
#include <korvel/lang/Locale.hxx>
#include <korvel/linguistic2/Proofreading.hxx>
#include <korvel/linguistic2/SpellChecking.hxx>
#include <korvel/model/Exception.hxx>
#include <korvel/model/WeakImplHelper.hxx>
#include <korvel/model/XComponentContext.hxx>
#include <korvel/util/Changes.hxx>

namespace korvel::model
{
XInterface::~XInterface() = default;
XWeak::~XWeak() = default;
XComponentContext::~XComponentContext() = default;
Exception::~Exception() = default;
RuntimeException::~RuntimeException() = default;
DeploymentException::~DeploymentException() = default;
} // namespace korvel::model

namespace korvel::lang
{
XTypeProvider::~XTypeProvider() = default;
XEventListener::~XEventListener() = default;
XServiceInfo::~XServiceInfo() = default;
XServiceDisplayName::~XServiceDisplayName() = default;
XMultiServiceFactory::~XMultiServiceFactory() = default;
IllegalArgumentException::~IllegalArgumentException() = default;
} // namespace korvel::lang

namespace korvel::beans
{
XPropertyAccess::~XPropertyAccess() = default;
}

namespace korvel::container
{
XNameAccess::~XNameAccess() = default;
NoSuchElementException::~NoSuchElementException() = default;
} // namespace korvel::container

namespace korvel::util
{
XChangesListener::~XChangesListener() = default;
XChangesNotifier::~XChangesNotifier() = default;
} // namespace korvel::util

namespace korvel::linguistic2
{
XFlatParagraph::~XFlatParagraph() = default;
XSupportedLocales::~XSupportedLocales() = default;
XProofreader::~XProofreader() = default;
XLinguServiceEventListener::~XLinguServiceEventListener() = default;
XLinguServiceEventBroadcaster::~XLinguServiceEventBroadcaster() = default;
XSpellChecker::~XSpellChecker() = default;
XSpellingSources::~XSpellingSources() = default;
} // namespace korvel::linguistic2
