#include "repository/listing.h"

#include "common/logging.h"
#include "launcher/settings.h"

#include <nlohmann/json.hpp>

namespace quarzel {

namespace {

using json = nlohmann::json;

// Reads the index as it is parsed, without building a document: the one array of package file
// names at the top level, each prefixed with "<series>/<platform>/". Anything else in the document
// (another kind of value at the top, an element that is not text, nesting) makes it unusable.
class IndexReader : public nlohmann::json_sax<json>
{
public:
  explicit IndexReader(std::string prefix) : m_prefix(std::move(prefix)) {}

  std::vector<std::string>& files() { return m_files; }
  const std::string& problem() const { return m_problem; }

  bool start_array(std::size_t) override
  {
    if (m_depth++ != 0) {
      return refuse("The JSON index is not an array of package file names: it nests arrays");
    }
    m_seen_array = true;
    return true;
  }
  bool end_array() override
  {
    --m_depth;
    return true;
  }
  bool string(string_t& value) override
  {
    if (m_depth != 1) {
      return refuse("The JSON index is not an array of package file names");
    }
    m_files.push_back(m_prefix + value);
    return true;
  }
  bool null() override { return not_text("null"); }
  bool boolean(bool) override { return not_text("boolean"); }
  bool number_integer(number_integer_t) override { return not_text("number"); }
  bool number_unsigned(number_unsigned_t) override { return not_text("number"); }
  bool number_float(number_float_t, const string_t&) override { return not_text("number"); }
  bool binary(binary_t&) override { return not_text("binary"); }
  bool start_object(std::size_t) override { return not_text("object"); }
  bool key(string_t&) override { return refuse("The JSON index holds an object"); }
  bool end_object() override { return refuse("The JSON index holds an object"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) override
  {
    return refuse(std::string("The JSON index cannot be parsed: ") + failure.what());
  }

  // True when the whole document was one array of texts.
  bool complete() const { return m_problem.empty() && m_seen_array; }

private:
  bool not_text(const char* kind)
  {
    return refuse(std::string(m_depth == 0 ? "The JSON index is not an array of package file names: "
                                           : "The JSON index holds an element that is not a file name: ") +
                  kind);
  }
  bool refuse(std::string problem)
  {
    m_problem = std::move(problem);
    return false;
  }

  std::string m_prefix;
  std::vector<std::string> m_files;
  std::string m_problem;
  int m_depth = 0;
  bool m_seen_array = false;
};

} // namespace

std::vector<std::string> extract_quarzel_files_from_prod_new(const std::string& response)
{
  QLOG_DEBUG("extracting from hvn-repo bucket");
  IndexReader reader(settings().BOOTSTRAP_VERSION + "/" + settings().THIS_PLATFORM + "/");
  json::sax_parse(response, &reader);
  if (!reader.complete()) {
    QLOG_ERROR("{}", reader.problem().empty() ? "The JSON index is empty" : reader.problem());
    return {};
  }
  return std::move(reader.files());
}

} // namespace quarzel
