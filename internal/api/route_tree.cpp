/*
 * Routes a method and path to an endpoint through a tree of path segments, each node holding
 * literal children, parameter children and at most one endpoint per method. add builds the tree
 * from patterns such as /vm/{id}:extend. find walks it depth first with backtracking and returns
 * the endpoint and its parameters, or on a miss the methods allowed at the path. require and
 * requiredUnder record and read the credential a prefix asks of paths that match no route, and
 * list flattens the tree back into sorted patterns.
 */
#include "internal/api/route_tree.h"

#include <algorithm>
#include <optional>
#include <tuple>

namespace zarn::api {

struct RouteTree::Node {
  std::string literal;      // the segment, for a literal node
  std::string paramName;    // the parameter, for a parameter node
  std::string paramSuffix;  // ":extend" of "{id}:extend"
  std::vector<std::unique_ptr<Node>> literals;
  // Suffixed parameters come first so "{id}:extend" is tried before a bare "{id}" could take the
  // whole segment.
  std::vector<std::unique_ptr<Node>> params;  // those with a suffix first
  std::array<std::optional<Endpoint>, kRouteMethods.size()> endpoints;
  // Bit i is set when endpoints[i] holds an endpoint; find ORs these into allowedMethods on a
  // miss.
  unsigned methods = 0;
  // What the routes here ask for, once there is one.
  std::optional<Credential> credential;
  // What the paths under this node ask for when they match no route, where declared.
  std::optional<Credential> requiredUnder;
};

namespace {

using Node = RouteTree::Node;

// Splits "/a/b" into its first segment "a" and the rest "/b".
std::pair<std::string_view, std::string_view> firstSegment(std::string_view path) {
  // Needs a leading slash: "/" yields an empty segment and empty rest, and "/a/" yields "a" then
  // "/", so a trailing slash makes a segment of its own.
  path.remove_prefix(1);
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return {path, {}};
  return {path.substr(0, slash), path.substr(slash)};
}

Node* literalChild(Node& node, std::string_view segment) {
  for (auto& child : node.literals) {
    if (child->literal == segment) return child.get();
  }
  auto child = std::make_unique<Node>();
  child->literal = segment;
  return node.literals.emplace_back(std::move(child)).get();
}

Node* paramChild(Node& node, std::string_view segment) {
  const std::size_t close = segment.find('}');
  // No closing brace, or an empty name as in "{}", makes add refuse the pattern.
  if (close == std::string_view::npos || close == 1) return nullptr;
  const std::string_view name = segment.substr(1, close - 1);
  const std::string_view suffix = segment.substr(close + 1);
  for (auto& child : node.params) {
    if (child->paramName == name && child->paramSuffix == suffix) return child.get();
  }
  auto child = std::make_unique<Node>();
  child->paramName = name;
  child->paramSuffix = suffix;
  auto at = node.params.begin();
  if (suffix.empty()) at = node.params.end();
  return node.params.insert(at, std::move(child))->get();
}

// The parameter's value when `segment` fits `param`.
std::optional<std::string_view> paramValue(const Node& param, std::string_view segment, bool last) {
  if (param.paramSuffix.empty()) {
    // A bare parameter may match an empty middle segment but not an empty last one, so "/vm/" does
    // not match "/vm/{id}".
    if (segment.empty() && last) return std::nullopt;
    return segment;
  }
  // Only the first occurrence of the suffix's first character is tried: for ":extend",
  // "vm1:extend" gives "vm1", while "a:b:extend" fails because ":b:extend" is not the suffix.
  const std::size_t end = segment.find(param.paramSuffix.front());
  if (end == std::string_view::npos || segment.substr(end) != param.paramSuffix) return std::nullopt;
  return segment.substr(0, end);
}

bool findIn(const Node& node, int method, std::string_view rest, RouteMatch& match) {
  if (rest.empty()) {
    if (method >= 0 && node.endpoints[method]) {
      match.endpoint = &*node.endpoints[method];
      match.credential = match.endpoint->credential;
      return true;
    }
    // No endpoint for this method here: record which methods would fit, for a 405, and keep the
    // credential of the first such node reached.
    match.allowedMethods |= node.methods;
    if (!match.credential) match.credential = node.credential;
    return false;
  }
  const auto [segment, after] = firstSegment(rest);
  for (const auto& child : node.literals) {
    // Literals are tried before parameters, and a literal that leads nowhere still lets a
    // parameter try the same segment.
    if (child->literal == segment && findIn(*child, method, after, match)) return true;
  }
  if (match.paramCount == RouteMatch::kMaxParams) return false;
  for (const auto& child : node.params) {
    const auto value = paramValue(*child, segment, after.empty());
    if (!value) continue;
    match.params[match.paramCount++] = {child->paramName, *value};
    if (findIn(*child, method, after, match)) return true;
    // Backtrack: the binding is dropped before the next parameter is tried.
    --match.paramCount;
  }
  return false;
}

// Appends the routes at `node` and under it, whose pattern so far is `pattern`.
void listFrom(const Node& node, const std::string& pattern, std::vector<RouteEntry>& out) {
  for (std::size_t i = 0; i < kRouteMethods.size(); ++i) {
    if (node.endpoints[i]) out.push_back({kRouteMethods[i], pattern, node.endpoints[i]->credential});
  }
  for (const auto& child : node.literals) listFrom(*child, pattern + "/" + child->literal, out);
  for (const auto& child : node.params) {
    listFrom(*child, pattern + "/{" + child->paramName + "}" + child->paramSuffix, out);
  }
}

}  // namespace

int routeMethodIndex(std::string_view method) {
  for (std::size_t i = 0; i < kRouteMethods.size(); ++i) {
    if (kRouteMethods[i] == method) return int(i);
  }
  return -1;
}

RouteTree::RouteTree() : root_(std::make_unique<Node>()) {}
RouteTree::~RouteTree() = default;

bool RouteTree::add(int method, std::string_view pattern, Endpoint endpoint) {
  if (method < 0 || !pattern.starts_with('/')) return false;
  Node* node = root_.get();
  for (std::string_view rest = pattern; !rest.empty();) {
    const auto [segment, after] = firstSegment(rest);
    node = segment.starts_with('{') ? paramChild(*node, segment) : literalChild(*node, segment);
    if (node == nullptr) return false;
    rest = after;
  }
  // A second endpoint for the same method and pattern is refused, as is one whose credential
  // differs from the routes already at this node.
  if (node->endpoints[method]) return false;
  if (node->credential && node->credential != endpoint.credential) return false;
  node->credential = endpoint.credential;
  node->endpoints[method] = std::move(endpoint);
  node->methods |= 1u << method;
  return true;
}

bool RouteTree::require(std::string_view prefix, Credential credential) {
  if (!prefix.empty() && !prefix.starts_with('/')) return false;
  Node* node = root_.get();
  for (std::string_view rest = prefix; !rest.empty();) {
    const auto [segment, after] = firstSegment(rest);
    // Prefixes take literal segments only; an empty prefix declares on the root.
    if (segment.starts_with('{')) return false;
    node = literalChild(*node, segment);
    rest = after;
  }
  // Declaring the same credential again succeeds; a different one is refused.
  if (node->requiredUnder && node->requiredUnder != credential) return false;
  node->requiredUnder = credential;
  return true;
}

RouteMatch RouteTree::find(int method, std::string_view path) const {
  RouteMatch match;
  if (path.starts_with('/')) findIn(*root_, method, path, match);
  return match;
}

Credential RouteTree::requiredUnder(std::string_view path) const {
  Credential required = Credential::None;
  const Node* node = root_.get();
  // Literal segments only: a declared prefix holds no parameter.
  for (std::string_view rest = path; node != nullptr && rest.starts_with('/');) {
    // A node's declaration is read before its segment is consumed, so one made on /api covers
    // /api/ and /api/x but not /api itself; the deepest one passed wins.
    if (node->requiredUnder) required = *node->requiredUnder;
    const auto [segment, after] = firstSegment(rest);
    const Node* next = nullptr;
    for (const auto& child : node->literals) {
      if (child->literal == segment) next = child.get();
    }
    // A segment with no literal child ends the walk.
    node = next;
    rest = after;
  }
  return required;
}

std::vector<RouteEntry> RouteTree::list() const {
  std::vector<RouteEntry> routes;
  listFrom(*root_, "", routes);  // the root holds no route of its own: every pattern has a segment
  std::sort(routes.begin(), routes.end(), [](const RouteEntry& a, const RouteEntry& b) {
    return std::tie(a.pattern, a.method) < std::tie(b.pattern, b.method);
  });
  return routes;
}

}  // namespace zarn::api
