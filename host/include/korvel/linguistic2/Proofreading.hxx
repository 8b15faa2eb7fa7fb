// korvel.linguistic2: the proofreading service interfaces and their records.
//
// Positions and lengths count UTF-16 code units of the paragraph text.
#pragma once

#include <korvel/beans/PropertyValue.hxx>
#include <korvel/lang/Locale.hxx>
#include <korvel/model/Reference.hxx>
#include <korvel/model/Sequence.hxx>

#include <cstdint>

namespace korvel::linguistic2
{
// Declared ahead because ProofreadingResult refers to both interfaces, while XProofreader returns
// that struct by value and so has to come after it.
class XProofreader;
class XFlatParagraph;

struct SingleProofreadingError
{
    // In "le chats", an error on "chats" has start 3 and length 5. A character outside the Basic
    // Multilingual Plane before it counts as two units, not one.
    std::int32_t nErrorStart = 0;
    std::int32_t nErrorLength = 0;
    std::int32_t nErrorType = 0;
    OUString aRuleIdentifier;
    OUString aShortComment;
    OUString aFullComment;
    korvel::model::Sequence<OUString> aSuggestions;
    korvel::model::Sequence<korvel::beans::PropertyValue> aProperties;
};

struct ProofreadingResult
{
    OUString aDocumentIdentifier;
    // Stays empty in this host, so test it before use.
    korvel::model::Reference<XFlatParagraph> xFlatParagraph;
    OUString aText;
    korvel::lang::Locale aLocale;
    // The end and the next start are separate so that the gap between sentences can be left out:
    // in "Il dort. Elle lit." the first sentence can run from 0 to 8, with the next starting at 9.
    std::int32_t nStartOfSentencePosition = 0;
    std::int32_t nBehindEndOfSentencePosition = 0;
    std::int32_t nStartOfNextSentencePosition = 0;
    korvel::model::Sequence<SingleProofreadingError> aErrors;
    korvel::model::Sequence<korvel::beans::PropertyValue> aProperties;
    korvel::model::Reference<XProofreader> xProofreader;
};

// The host's paragraph object; this host never passes one.
class KORVEL_HOST_API XFlatParagraph : public korvel::model::XInterface
{
public:
    // The interface name is in korvel.text although the C++ class is in korvel::linguistic2; the
    // two are not derived from each other.
    KORVEL_INTERFACE(XFlatParagraph, korvel::model::XInterface, "korvel.text.XFlatParagraph")

protected:
    ~XFlatParagraph() override;
};

// Shared base of XProofreader and XSpellChecker, so a host can ask either kind of service about a
// locale in the same way.
class KORVEL_HOST_API XSupportedLocales : public korvel::model::XInterface
{
public:
    KORVEL_INTERFACE(XSupportedLocales, korvel::model::XInterface,
                     "korvel.linguistic2.XSupportedLocales")
    virtual korvel::model::Sequence<korvel::lang::Locale> getLocales() = 0;
    virtual bool hasLocale(korvel::lang::Locale const& locale) = 0;

protected:
    ~XSupportedLocales() override;
};

class KORVEL_HOST_API XProofreader : public XSupportedLocales
{
public:
    KORVEL_INTERFACE(XProofreader, XSupportedLocales, "korvel.linguistic2.XProofreader")
    virtual bool isSpellChecker() = 0;
    // The end passed in is only a suggestion; callers should read the sentence bounds from the
    // returned record.
    virtual ProofreadingResult
    doProofreading(OUString const& documentIdentifier, OUString const& text,
                   korvel::lang::Locale const& locale, std::int32_t startOfSentencePosition,
                   std::int32_t suggestedBehindEndOfSentencePosition,
                   korvel::model::Sequence<korvel::beans::PropertyValue> const& properties) = 0;
    virtual void ignoreRule(OUString const& ruleIdentifier, korvel::lang::Locale const& locale) = 0;
    // Takes no locale, unlike ignoreRule, so a caller cannot limit the reset to one language.
    virtual void resetIgnoreRules() = 0;

protected:
    ~XProofreader() override;
};

// Event flags of LinguServiceEvent.
namespace LinguServiceEventFlags
{
// Each flag is a separate bit, so several fit in one event: SPELL_WRONG_WORDS_AGAIN |
// PROOFREAD_AGAIN is 2 + 8 = 10. A new flag needs the next free power of two.
constexpr std::int16_t SPELL_CORRECT_WORDS_AGAIN = 1;
constexpr std::int16_t SPELL_WRONG_WORDS_AGAIN = 2;
constexpr std::int16_t HYPHENATE_AGAIN = 4;
constexpr std::int16_t PROOFREAD_AGAIN = 8;
} // namespace LinguServiceEventFlags

struct LinguServiceEvent : korvel::lang::EventObject
{
    // May combine several flags, so test it with & rather than ==; 0 means none is set.
    std::int16_t nEvent = 0;
};

class KORVEL_HOST_API XLinguServiceEventListener : public korvel::lang::XEventListener
{
public:
    KORVEL_INTERFACE(XLinguServiceEventListener, korvel::lang::XEventListener,
                     "korvel.linguistic2.XLinguServiceEventListener")
    virtual void processLinguServiceEvent(LinguServiceEvent const& event) = 0;

protected:
    ~XLinguServiceEventListener() override;
};

// Registered listeners receive events through processLinguServiceEvent and, because their
// interface extends XEventListener, must also implement disposing to drop their reference to the
// broadcaster.
class KORVEL_HOST_API XLinguServiceEventBroadcaster : public korvel::model::XInterface
{
public:
    KORVEL_INTERFACE(XLinguServiceEventBroadcaster, korvel::model::XInterface,
                     "korvel.linguistic2.XLinguServiceEventBroadcaster")
    virtual bool
    addLinguServiceEventListener(korvel::model::Reference<XLinguServiceEventListener> const& l) = 0;
    virtual bool removeLinguServiceEventListener(
        korvel::model::Reference<XLinguServiceEventListener> const& l) = 0;

protected:
    ~XLinguServiceEventBroadcaster() override;
};
} // namespace korvel::linguistic2
