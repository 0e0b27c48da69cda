/*
 * Keeps registered classes and methods in two lists and answers WMI calls from them. A query is
 * parsed, its namespace, class and properties are checked, and only then does the class's row
 * source run; its rows are filtered and projected. A method call finds its class and method, runs
 * the same row source, picks the instance by path and hands that row to the method. One mutex
 * guards both lists, and callbacks run on copies after it is released, so they may run on several
 * threads at once.
 */
#include "platform/windows/row_source_wmi.h"

#include <algorithm>
#include <utility>

#include "platform/windows/wql.h"

namespace tarvelix::platform {
namespace {

// The class's spelling of `name`, or an invalid_query error naming it.
std::expected<std::string, WmiError> class_property(const WmiClass& definition, std::string_view name) {
  // The result carries the class's own spelling, so answers name their properties alike however
  // the query spelled them.
  const auto found =
      std::ranges::find_if(definition.properties, [&](const std::string& own) { return same_wmi_name(own, name); });
  if (found == definition.properties.end()) {
    return std::unexpected(
        WmiError{wbem_errors::invalid_query, std::string(name) + " is not a property of " + definition.name});
  }
  return *found;
}

std::expected<std::vector<std::string>, WmiError> selected_properties(const WmiClass& definition,
                                                                      const WqlQuery& query) {
  // Condition properties are checked even though they need not be selected. They come first, so
  // when both parts name an unknown property, the error is about the condition.
  if (query.where) {
    for (const auto& name : wql_condition_properties(*query.where)) {
      if (auto own = class_property(definition, name); !own) return std::unexpected(own.error());
    }
  }
  // An empty list selects every property, in the order the class declares them.
  if (query.properties.empty()) return definition.properties;
  std::vector<std::string> selected;
  for (const auto& name : query.properties) {
    auto own = class_property(definition, name);
    if (!own) return std::unexpected(own.error());
    selected.push_back(*std::move(own));
  }
  return selected;
}

WmiRow project(const WmiRow& row, const std::vector<std::string>& selected) {
  std::vector<WmiProperty> properties;
  properties.reserve(selected.size());
  for (const auto& name : selected) {
    // A property the source left out becomes a default WmiValue, so every projected row has the
    // same properties in the same order.
    const WmiValue* value = row.find(name);
    properties.push_back({name, value ? *value : WmiValue()});
  }
  return WmiRow(std::move(properties));
}

}  // namespace

void RowSourceWmi::add_class(std::string_view name_space, WmiClass definition, WmiRowSource source) {
  std::lock_guard lock(mutex_);
  // Erasing first keeps at most one entry per namespace and class name. Methods live in their own
  // list, so those added for a replaced class stay in force.
  std::erase_if(classes_, [&](const Entry& entry) {
    return same_wmi_name(entry.name_space, name_space) && same_wmi_name(entry.definition.name, definition.name);
  });
  classes_.push_back({std::string(name_space), std::move(definition), std::move(source)});
}

bool RowSourceWmi::has_namespace(std::string_view name_space) const {
  return same_wmi_name(name_space, wmi_namespaces::cimv2) ||
         std::ranges::any_of(classes_, [&](const Entry& entry) { return same_wmi_name(entry.name_space, name_space); });
}

// The pointer leads into classes_, and a later add_class may move or erase its target. Callers
// copy the entry before they release the lock.
const RowSourceWmi::Entry* RowSourceWmi::find_class(std::string_view name_space, std::string_view class_name) const {
  const auto found = std::ranges::find_if(classes_, [&](const Entry& entry) {
    return same_wmi_name(entry.name_space, name_space) && same_wmi_name(entry.definition.name, class_name);
  });
  return found == classes_.end() ? nullptr : &*found;
}

std::expected<std::vector<WmiRow>, WmiError> RowSourceWmi::query(std::string_view name_space, std::string_view wql) {
  // Parsing touches no shared state, so it happens before the lock. Its error is held back:
  // malformed WQL sent to an unknown namespace answers invalid_namespace, not invalid_query.
  const auto parsed = parse_wql(wql);
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    // As with WMI, the namespace fails on connecting, before the query is read.
    if (!has_namespace(name_space)) {
      return std::unexpected(WmiError{wbem_errors::invalid_namespace, "no namespace " + std::string(name_space)});
    }
    if (!parsed) {
      return std::unexpected(WmiError{wbem_errors::invalid_query, parsed.error().text()});
    }
    const Entry* found = find_class(name_space, parsed->class_name);
    if (!found) {
      return std::unexpected(
          WmiError{wbem_errors::invalid_class, "no class " + parsed->class_name + " in " + std::string(name_space)});
    }
    // The copy lets the source run unlocked while another thread replaces the class; this query
    // then finishes with the old definition and source.
    entry = *found;
  }
  const auto selected = selected_properties(entry.definition, *parsed);
  if (!selected) return std::unexpected(selected.error());
  // The source runs outside the lock: it may read files or be slow.
  auto rows = entry.source();
  if (!rows) return std::unexpected(rows.error());
  std::vector<WmiRow> answer;
  for (const auto& row : *rows) {
    // The condition sees the full row, before projection, because it may test a property that the
    // query does not select.
    if (!parsed->where || wql_condition_matches(*parsed->where, row)) {
      answer.push_back(project(row, *selected));
    }
  }
  return answer;
}

void RowSourceWmi::add_method(std::string_view name_space, std::string_view class_name, std::string_view name,
                              WmiMethod method) {
  std::lock_guard lock(mutex_);
  std::erase_if(methods_, [&](const MethodEntry& entry) {
    return same_wmi_name(entry.name_space, name_space) && same_wmi_name(entry.class_name, class_name) &&
           same_wmi_name(entry.name, name);
  });
  methods_.push_back({std::string(name_space), std::string(class_name), std::string(name), std::move(method)});
}

std::expected<std::optional<WmiRow>, WmiError> RowSourceWmi::exec_method(std::string_view name_space,
                                                                         std::string_view class_name,
                                                                         std::string_view object_path,
                                                                         std::string_view method,
                                                                         const WmiRow& inputs) {
  Entry entry;
  WmiMethod run;
  {
    std::lock_guard lock(mutex_);
    if (!has_namespace(name_space)) {
      return std::unexpected(WmiError{wbem_errors::invalid_namespace, "no namespace " + std::string(name_space)});
    }
    const Entry* found = find_class(name_space, class_name);
    if (!found) {
      return std::unexpected(WmiError{wbem_errors::invalid_class,
                                      "no class " + std::string(class_name) + " in " + std::string(name_space)});
    }
    const auto own = std::ranges::find_if(methods_, [&](const MethodEntry& candidate) {
      return same_wmi_name(candidate.name_space, name_space) && same_wmi_name(candidate.class_name, class_name) &&
             same_wmi_name(candidate.name, method);
    });
    // The class is looked up before the method, so a method added for a class that is not
    // registered yet answers invalid_class until add_class is called.
    if (own == methods_.end()) {
      return std::unexpected(WmiError{wbem_errors::invalid_method,
                                      std::string(method) + " is not a method of " + std::string(class_name)});
    }
    entry = *found;
    run = own->method;
  }
  auto rows = entry.source();
  if (!rows) return std::unexpected(rows.error());
  // The path must match exactly, including case, unlike the names above. Rows without a textual
  // __PATH are passed over, and the first match wins.
  const auto instance = std::ranges::find_if(*rows, [&](const WmiRow& row) {
    const WmiValue* path = row.find("__PATH");
    const std::string* text = path ? path->as_text() : nullptr;
    return text && *text == object_path;
  });
  if (instance == rows->end()) {
    return std::unexpected(WmiError{wbem_errors::not_found, "no instance " + std::string(object_path)});
  }
  // The method gets the unprojected row from this fresh read, and its result or error goes back
  // unchanged.
  return run(*instance, inputs);
}

}  // namespace tarvelix::platform
