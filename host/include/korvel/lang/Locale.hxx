// korvel.lang: Locale and the general service interfaces.
#pragma once

#include <korvel/model/Any.hxx>
#include <korvel/model/Reference.hxx>
#include <korvel/model/Sequence.hxx>
#include <korvel/model/XInterface.hxx>
#include <korvel/ustring.hxx>

namespace korvel::lang
{
// A language, a country and a variant, e.g. {"fr", "FR", ""}.
struct Locale
{
    // Do not match on Language alone: LanguageTag turns "sr-Latn-RS" into Language "qlt" and keeps
    // the real language only inside Variant.
    OUString Language;
    OUString Country;
    OUString Variant;
    // Member by member, with no fallback from region to language: {"fr", "FR", ""} does not equal
    // {"fr", "", ""}.
    friend bool operator==(Locale const&, Locale const&) = default;
};

struct EventObject
{
    // Empty in a default-constructed event, so the sender has to fill it in for disposing to tell
    // a listener which broadcaster is meant.
    korvel::model::Reference<korvel::model::XInterface> Source;
};

class KORVEL_HOST_API XEventListener : public korvel::model::XInterface
{
public:
    KORVEL_INTERFACE(XEventListener, korvel::model::XInterface, "korvel.lang.XEventListener")
    // The broadcaster named in `source` goes away; drop references to it.
    virtual void disposing(EventObject const& source) = 0;

protected:
    ~XEventListener() override;
};

class KORVEL_HOST_API XServiceInfo : public korvel::model::XInterface
{
public:
    KORVEL_INTERFACE(XServiceInfo, korvel::model::XInterface, "korvel.lang.XServiceInfo")
    virtual OUString getImplementationName() = 0;
    // Must agree with getSupportedServiceNames; korvel::supportsService provides the exact-name
    // test for this.
    virtual bool supportsService(OUString const& serviceName) = 0;
    virtual korvel::model::Sequence<OUString> getSupportedServiceNames() = 0;

protected:
    ~XServiceInfo() override;
};

class KORVEL_HOST_API XServiceDisplayName : public korvel::model::XInterface
{
public:
    KORVEL_INTERFACE(XServiceDisplayName, korvel::model::XInterface,
                     "korvel.lang.XServiceDisplayName")
    virtual OUString getServiceDisplayName(Locale const& locale) = 0;

protected:
    ~XServiceDisplayName() override;
};

class KORVEL_HOST_API XMultiServiceFactory : public korvel::model::XInterface
{
public:
    KORVEL_INTERFACE(XMultiServiceFactory, korvel::model::XInterface,
                     "korvel.lang.XMultiServiceFactory")
    virtual korvel::model::Reference<korvel::model::XInterface>
    createInstance(OUString const& serviceName) = 0;
    // Each argument travels as an Any, so named ones are wrapped in a NamedValue, as the
    // configuration provider expects for "nodepath". The result is a plain XInterface; the caller
    // queries it for the interface it needs, such as XNameAccess.
    virtual korvel::model::Reference<korvel::model::XInterface>
    createInstanceWithArguments(OUString const& serviceName,
                                korvel::model::Sequence<korvel::model::Any> const& arguments) = 0;
    virtual korvel::model::Sequence<OUString> getAvailableServiceNames() = 0;

protected:
    ~XMultiServiceFactory() override;
};
} // namespace korvel::lang
