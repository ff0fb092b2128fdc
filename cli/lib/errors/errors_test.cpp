/*
 * Checks the texts that each wrapping form gives, identity as Is sees it, typed nodes found by As,
 * and Result with a value or an error. Most chains are built on kFixed, a single error made at
 * start-up, so that a match proves the same node was reached and not merely the same text.
 */
#include "errors.h"

#include <gtest/gtest.h>

namespace kivo::errors {
namespace {

const Error kFixed = New("http status not ok");

TEST(Errors, NilErrorIsFalseAndPrintsNil) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(Text(none), "<nil>");
  EXPECT_FALSE(Wrap("context", none));
}

TEST(Errors, WrappingFormsAndIdentity) {
  struct Case {
    Error err;
    std::string text;
  } cases[] = {
      {Wrap("api get failed", kFixed), "api get failed: http status not ok"},
      {WithText(kFixed, "404 Not Found"), "http status not ok: 404 Not Found"},
      {WithNumber(kFixed, -3), "http status not ok: -3"},
      {Wrap("outer", Wrap("inner", WithNumber(kFixed, 7))), "outer: inner: http status not ok: 7"},
      {WithCause("something else", kFixed), "something else"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.Message(), c.text);
    EXPECT_TRUE(Is(c.err, kFixed)) << c.text;
  }
}

// New makes a fresh node on each call, so equal text does not make two errors match, wrapped or
// not.
TEST(Errors, SameTextIsNotSameError) {
  Error lookalike = New("http status not ok");
  EXPECT_FALSE(Is(lookalike, kFixed));
  EXPECT_FALSE(Is(Wrap("x", lookalike), kFixed));
  EXPECT_TRUE(Is(kFixed, kFixed));
}

TEST(Errors, CauseOutlivesTheHandleThatMadeIt) {
  Error wrapped;
  {
    Error inner = New("inner");
    wrapped = Wrap("outer", inner);
  }
  // The handle inner is gone by now; its node lives on because the wrapping node shares ownership
  // of it.
  ASSERT_TRUE(wrapped.Unwrap());
  EXPECT_EQ(wrapped.Unwrap().Message(), "inner");
}

// The virtual destructor of Node makes this type polymorphic, which the dynamic_cast in As needs.
struct ExitNode : Node {
  ExitNode(int code) : Node("exit status " + std::to_string(code), nullptr), code(code) {}
  int code;
};

TEST(Errors, AsFindsTypedNodeThroughWrapping) {
  Error exit(std::make_shared<const ExitNode>(3));
  Error wrapped = Wrap("command failed", exit);
  const ExitNode* found = As<ExitNode>(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code, 3);
  EXPECT_EQ(As<ExitNode>(kFixed), nullptr);
}

TEST(Errors, ResultCarriesValueOrError) {
  Result<int> good(5);
  Result<int> bad(kFixed);
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 5);
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.err(), kFixed));
}

}  // namespace
}  // namespace kivo::errors
