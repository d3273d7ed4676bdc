/*
 * Feeds short documents to PullReader and checks the events it returns one at a time, the
 * attributes it holds for the latest start tag, and the fault it names on failure. Many tests go
 * through events_of, which pulls until the End event or the first failure, so the last entry of
 * its list tells how the document ended. The options decide who judges a document: by default the
 * reader refuses content outside the root, while TopLevel::reported and the stricter settings
 * leave more of that to the caller.
 */
#include "formats/xml/xml_pull.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::formats::xml {
namespace {

// Each event as "Kind:name:text", or the failure as "error".
std::vector<std::string> events_of(std::string_view document, const Options& options = {}) {
  // Indexed by the numeric value of EventKind, so the names must stay in the enum's order. A kind
  // inserted in the middle would mislabel the ones after it, and one added past End would read
  // beyond the array.
  static constexpr const char* kNames[] = {"Start", "EndTag", "Text",    "CData", "Comment",
                                           "Decl",  "PI",     "DocType", "Ref",   "End"};
  std::vector<std::string> events;
  PullReader reader(document, options);
  while (true) {
    auto event = reader.next();
    if (!event) {
      events.emplace_back("error");
      return events;
    }
    // An empty name or text leaves nothing beside its colon: a reference gives "Ref:amp:" and
    // plain text gives "Text::u".
    events.push_back(std::string(kNames[static_cast<int>(event->kind)]) + ":" + std::string(event->name) + ":" +
                     std::string(event->text));
    if (event->kind == EventKind::End) return events;
  }
}

TEST(XmlPullReaderTest, ReportsEveryKindOfMarkupAsItsOwnEvent) {
  // The leading byte order mark yields no event. Each reference splits the text around it and is
  // reported by name, undecoded. The empty element gives both a start and an end, and the newline
  // after the root still arrives as text.
  const std::string document =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"x\">]><!--c--><r a='1' b=\"2\">t&amp;u&#38;"
      "<![CDATA[<raw>]]><?pi data?><e/></r>\n";
  EXPECT_EQ(events_of(document),
            (std::vector<std::string>{"Decl:: version=\"1.0\"", "DocType:: r [<!ENTITY e \"x\">]", "Comment::c",
                                      "Start:r:", "Text::t", "Ref:amp:", "Text::u", "Ref:#38:", "CData::<raw>",
                                      "PI:pi:data", "Start:e:", "EndTag:e:", "EndTag:r:", "Text::\n", "End::"}));
}

TEST(XmlPullReaderTest, LeavesABareAmpersandInTheTextForTheCallerToJudge) {
  // The text breaks at the ampersand, so "& B" comes as an event of its own and a caller can spot
  // it by its first character.
  EXPECT_EQ(events_of("<r>A & B</r>"),
            (std::vector<std::string>{"Start:r:", "Text::A ", "Text::& B", "EndTag:r:", "End::"}));
}

TEST(XmlPullReaderTest, ReportsAnUnclosedDocumentAtItsEndWithItsDepth) {
  PullReader reader("<a><b>");
  ASSERT_EQ(reader.next()->kind, EventKind::StartTag);
  ASSERT_EQ(reader.next()->kind, EventKind::StartTag);
  EXPECT_EQ(reader.next()->kind, EventKind::End);
  // Reaching the end with elements still open is not a failure to the reader. A caller that needs
  // a closed document has to check that the depth is zero at End.
  EXPECT_EQ(reader.depth(), 2u);
}

TEST(XmlPullReaderTest, RefusesMalformedMarkup) {
  // Besides broken tags, the list has markup that is well formed but misplaced: a second root,
  // text or a reference before the root, and a declaration after it.
  for (const std::string_view document :
       {"<a></b>", "</a>", "<a>x</a><b/>", "text<a/>", "<a x=1/>", "<a x='1'y='2'/>", "<a x='<'/>", "<a", "<!-- x",
        "<a><![CDATA[x</a>", "<a/><?xml version='1.0'?>", "<!FOO>", "<1a/>", "<a>]]></a>", "&amp;<a/>"}) {
    EXPECT_EQ(events_of(document).back(), "error") << document;
  }
}

TEST(XmlPullReaderTest, RefusesNestingBeyondItsLimitBeforeGrowing) {
  std::string deep;
  // Opens one element more than the limit, while the second loop opens exactly the limit. That one
  // ends in "End::" because unclosed elements alone do not fail.
  for (std::size_t level = 0; level <= kMaxOpenElements; ++level) deep += "<a>";
  EXPECT_EQ(events_of(deep).back(), "error");
  std::string deepest;
  for (std::size_t level = 0; level < kMaxOpenElements; ++level) deepest += "<a>";
  EXPECT_EQ(events_of(deepest).back(), "End::");
}

TEST(XmlPullReaderTest, HandsOverTheAttributesOfTheLatestStartTagAsWritten) {
  PullReader reader("<r a='1' xmlns:b=\"x&amp;y\"><e/></r>");
  ASSERT_EQ(reader.next()->kind, EventKind::StartTag);
  ASSERT_EQ(reader.attributes().size(), 2u);
  EXPECT_EQ(reader.attributes()[0].name, "a");
  EXPECT_EQ(reader.attributes()[0].value, "1");
  EXPECT_EQ(reader.attributes()[1].name, "xmlns:b");
  // The value is the raw source between the quotes, so the caller has to expand references itself.
  // The prefix likewise stays part of the name.
  EXPECT_EQ(reader.attributes()[1].value, "x&amp;y");
  ASSERT_EQ(reader.next()->kind, EventKind::StartTag);
  // The next start tag replaces the list even when it has no attributes, so read the attributes of
  // r before pulling further.
  EXPECT_TRUE(reader.attributes().empty());
  EXPECT_FALSE(reader.failed_in_attributes());

  // The first event is the start of r. The unquoted value then fails the second call, inside the
  // attributes of e.
  PullReader unquoted("<r><e a=1/></r>");
  ASSERT_TRUE(unquoted.next());
  EXPECT_FALSE(unquoted.next());
  EXPECT_TRUE(unquoted.failed_in_attributes());
}

TEST(XmlPullReaderTest, ReportsWhatStandsOutsideTheRootToACallerThatJudgesIt) {
  for (const std::string_view document : {"x<a/>", "<a/>x", "<a/>&amp;", "<a/><b/>", "<a/><!DOCTYPE a>", "</a>"}) {
    // Each document is read twice: here with TopLevel::reported, where it must reach End, and
    // below with default options, where the same text must fail.
    PullReader reader(document, TopLevel::reported);
    bool failed = false;
    while (true) {
      auto event = reader.next();
      if (!event) {
        failed = true;
        break;
      }
      if (event->kind == EventKind::End) break;
    }
    EXPECT_FALSE(failed) << document;
    EXPECT_EQ(events_of(document).back(), "error") << document;
  }
}

TEST(XmlPullReaderTest, LeavesToAStrictCallerWhatItJudgesInItsOwnWords) {
  constexpr Options kStrict{.top_level = TopLevel::reported,
                            .refuse_instructions_and_types = true,
                            .declaration_anywhere = true,
                            .delimited_names = true,
                            .mark_taken = true};
  // The declaration wherever it stands, names as written and a second mark as content.
  EXPECT_EQ(events_of("\xEF\xBB\xBF<1a!b c$='v'/><?xml version='1.0'?></>", kStrict),
            (std::vector<std::string>{"Text::\xEF\xBB\xBF", "Start:1a!b:", "EndTag:1a!b:", "Decl:: version='1.0'",
                                      "EndTag::", "End::"}));
  // Reporting the top level does not loosen these: the late declaration needs
  // declaration_anywhere, and the odd or empty names need delimited_names.
  for (const std::string_view document : {"<a/><?xml version='1.0'?>", "<1a!b/>", "</>"}) {
    EXPECT_EQ(events_of(document, {.top_level = TopLevel::reported}).back(), "error") << document;
  }
  // Without mark_taken a leading mark is skipped, so the first event is the start tag.
  EXPECT_EQ(events_of("\xEF\xBB\xBF<a/>", {.top_level = TopLevel::reported}).front(), "Start:a:");

  // Where each failure was found; instructions and document types refused unread, however they end.
  struct Case {
    std::string_view document;
    Fault fault;
  };
  // How far the reader got decides the fault: "<a" stops before any attribute and is an
  // unterminated tag, while "<a b" stops inside one and counts as attributes. Even with delimited
  // names, an attribute with an empty name is refused.
  for (const auto& [document, fault] : std::initializer_list<Case>{{"<?pi", Fault::forbidden},
                                                                   {"<!DOCTYPEa>", Fault::forbidden},
                                                                   {"<!DOCTYPE a [<a/>", Fault::forbidden},
                                                                   {"<?xml version='1.0'", Fault::declaration},
                                                                   {"<a", Fault::unterminated_tag},
                                                                   {"<a b", Fault::attributes},
                                                                   {"<a =''/>", Fault::attributes},
                                                                   {"< a/>", Fault::markup},
                                                                   {"<a></b>", Fault::markup}}) {
    PullReader reader(document, kStrict);
    // The loop below stops on a failure or on End, and the assertion after it tells the two apart,
    // so a document that is wrongly accepted cannot loop forever.
    Result<Event> event = reader.next();
    while (event && event->kind != EventKind::End) event = reader.next();
    ASSERT_FALSE(event) << document;
    EXPECT_EQ(reader.fault(), fault) << document;
    // True for two faults, so a tag cut off before its first attribute counts here as well.
    EXPECT_EQ(reader.failed_in_attributes(), fault == Fault::attributes || fault == Fault::unterminated_tag)
        << document;
  }
  // With default options an instruction is reported as an event, so its refusal above comes from
  // the strict setting. The document type without a space fails either way.
  EXPECT_EQ(events_of("<!DOCTYPEa><a/>").back(), "error");
  EXPECT_EQ(events_of("<?pi x?><a/>")[0], "PI:pi:x");
}

}  // namespace
}  // namespace quillet::formats::xml
