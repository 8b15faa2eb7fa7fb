// korvel.lang: Locale and the general service interfaces.
#pragma once

#include <korvel/uno/Any.hxx>
#include <korvel/uno/Reference.hxx>
#include <korvel/uno/Sequence.hxx>
#include <korvel/uno/XInterface.hxx>
#include <korvel/ustring.hxx>

namespace korvel::lang
{
// A language, a country and a variant, e.g. {"fr", "FR", ""}.
struct Locale
{
    OUString Language;
    OUString Country;
    OUString Variant;
    friend bool operator==(Locale const&, Locale const&) = default;
};

struct EventObject
{
    korvel::uno::Reference<korvel::uno::XInterface> Source;
};

class KORVEL_HOST_API XEventListener : public korvel::uno::XInterface
{
public:
    KORVEL_INTERFACE(XEventListener, korvel::uno::XInterface, "korvel.lang.XEventListener")
    // The broadcaster named in `source` goes away; drop references to it.
    virtual void disposing(EventObject const& source) = 0;

protected:
    ~XEventListener() override;
};

class KORVEL_HOST_API XServiceInfo : public korvel::uno::XInterface
{
public:
    KORVEL_INTERFACE(XServiceInfo, korvel::uno::XInterface, "korvel.lang.XServiceInfo")
    virtual OUString getImplementationName() = 0;
    virtual bool supportsService(OUString const& serviceName) = 0;
    virtual korvel::uno::Sequence<OUString> getSupportedServiceNames() = 0;

protected:
    ~XServiceInfo() override;
};

class KORVEL_HOST_API XServiceDisplayName : public korvel::uno::XInterface
{
public:
    KORVEL_INTERFACE(XServiceDisplayName, korvel::uno::XInterface,
                     "korvel.lang.XServiceDisplayName")
    virtual OUString getServiceDisplayName(Locale const& locale) = 0;

protected:
    ~XServiceDisplayName() override;
};

class KORVEL_HOST_API XMultiServiceFactory : public korvel::uno::XInterface
{
public:
    KORVEL_INTERFACE(XMultiServiceFactory, korvel::uno::XInterface,
                     "korvel.lang.XMultiServiceFactory")
    virtual korvel::uno::Reference<korvel::uno::XInterface>
    createInstance(OUString const& serviceName) = 0;
    virtual korvel::uno::Reference<korvel::uno::XInterface>
    createInstanceWithArguments(OUString const& serviceName,
                                korvel::uno::Sequence<korvel::uno::Any> const& arguments) = 0;
    virtual korvel::uno::Sequence<OUString> getAvailableServiceNames() = 0;

protected:
    ~XMultiServiceFactory() override;
};
} // namespace korvel::lang
