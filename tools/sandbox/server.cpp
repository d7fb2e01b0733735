/*
 * Maps HTTP requests to calls on the Store and turns their results into responses. An API request
 * passes through Api, which finds the account for the bearer token, and, where a body is expected,
 * through ParseFields, before a small lambda hands the path parts and fields to the store. Git
 * file requests skip the token check and read straight from disk. SendJson carries the API answers
 * and SendError the failures, so errors are JSON objects with an "error" member. InstallRoutes
 * ties this together and must run before the server starts to listen.
 */
#include "server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/ascii.h"

namespace kavri::sandbox {
namespace {

// 1 MiB. The limit is set on the server as a whole, so it holds for every request body.
constexpr std::size_t kMaxBody = 1 << 20;
// 256 MiB. A Git file is read into memory as a whole before it is sent, so this bounds the memory
// for one request.
constexpr std::size_t kMaxGitFile = 256 << 20;

using Handler = std::function<ApiResult(Id uid, const httplib::Request& req)>;

// Every JSON answer goes out through a content provider of known length:
// large lists are sent without another copy, and nothing is compressed, which
// on loopback only costs time.
void SendJson(httplib::Response& res, int status, std::shared_ptr<const std::string> json) {
  res.status = status;
  // A null pointer means an answer without a body: only the status is set.
  if (json == nullptr) {
    return;
  }
  // The lambda keeps its own shared_ptr, so the text stays alive until the last piece is sent,
  // even if its producer has dropped or replaced it by then.
  res.set_content_provider(json->size(), "application/json",
                           [json](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(json->data() + offset, length);
                           });
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  nlohmann::json body{{"error", message}};
  // The message may repeat bytes sent by the client. With the default error handler, dump() throws
  // on invalid UTF-8; "replace" writes a replacement character instead.
  SendJson(res, status,
           std::make_shared<const std::string>(
               body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  return ascii::EqualFold(text.substr(0, prefix.size()), prefix);
}

// Reads a flat JSON object whose values are all strings. "{}" gives no fields and is fine, while
// an empty body, an array, or a number or null as a value gives a 400. One bad member rejects the
// whole body.
std::expected<Fields, ApiError> ParseFields(const std::string& body) {
  const ApiError bad{400, "request body must be a JSON object of strings"};
  // The last argument turns exceptions off: a syntax error yields a "discarded" value, tested on
  // the next line.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return std::unexpected(bad);
  }
  Fields fields;
  for (const auto& [key, value] : json.items()) {
    if (!value.is_string()) {
      return std::unexpected(bad);
    }
    fields[key] = value.get<std::string>();
  }
  return fields;
}

// Wraps a handler of the API: checks the bearer token, then answers.
httplib::Server::Handler Api(Store& store, Handler handler) {
  // The store is held by reference and used for every request, so it must outlive the server.
  return
      [&store, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        const std::string header = req.get_header_value("Authorization");
        constexpr std::string_view kScheme = "bearer ";
        // Stays empty for a missing header, for another scheme and for a token the store does not
        // know; all three end in the 401 below.
        std::optional<Id> uid;
        if (StartsWithIgnoreCase(header, kScheme)) {
          // The scheme name is compared without regard to case, but the token is passed on exactly
          // as sent.
          uid = store.Authenticate(std::string_view(header).substr(kScheme.size()));
        }
        if (!uid) {
          res.set_header("WWW-Authenticate", "Bearer");
          SendError(res, 401, header.empty() ? "authentication required" : "invalid token");
          return;
        }
        ApiResult result = handler(*uid, req);
        if (result) {
          SendJson(res, result->status, result->json);
        } else {
          SendError(res, result.error().status, result.error().message);
        }
      };
}

// Same, for handlers that take a request body.
httplib::Server::Handler ApiWithBody(
    Store& store, std::function<ApiResult(Id, const httplib::Request&, const Fields&)> handler) {
  // Being wrapped in Api, the body is parsed only after the token was accepted: a request with a
  // bad token and a bad body gets 401, not 400.
  return Api(store, [handler = std::move(handler)](Id uid, const httplib::Request& req) {
    auto fields = ParseFields(req.body);
    if (!fields) {
      return ApiResult(std::unexpected(fields.error()));
    }
    return handler(uid, req, *fields);
  });
}

std::string StatusText(int status) {
  switch (status) {
    case 400:
      return "bad request";
    case 404:
      return "not found";
    case 405:
      return "method not allowed";
    case 413:
      return "request body too large";
    case 414:
      return "request target too long";
    default:
      return "HTTP " + std::to_string(status);
  }
}

// The order of the tests matters, as pack files also match the wider "objects/" test.
// "objects/pack/x.idx" gets the index type and "objects/ab/12" the loose object type, while
// "objects/info/packs", "info/refs" and "HEAD" fall through to text/plain. ServeGitFile also bases
// its caching header on this result.
std::string GitContentType(const std::string& rest) {
  auto endsWith = [&](std::string_view suffix) {
    return rest.size() >= suffix.size() &&
           rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (rest.starts_with("objects/pack/") && endsWith(".pack")) {
    return "application/x-git-packed-objects";
  }
  if (rest.starts_with("objects/pack/") && endsWith(".idx")) {
    return "application/x-git-packed-objects-toc";
  }
  if (rest.starts_with("objects/") && !rest.starts_with("objects/info/")) {
    return "application/x-git-loose-object";
  }
  return "text/plain";
}

// Returns the whole content, or nothing if any step fails. O_NOFOLLOW makes the open fail when the
// last path element is a symbolic link.
std::optional<std::string> ReadRegularFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return std::nullopt;
  }
  std::optional<std::string> content;
  struct stat st {};
  // Checked on the open descriptor rather than on the path, so it describes the very file that is
  // read below.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::size_t>(st.st_size) <= kMaxGitFile) {
    std::string data;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    }
    // 0 is the end of the file and a negative value a read error. After an error the data read so
    // far is dropped, so a cut-off file is not served as a complete one.
    if (n == 0) {
      content = std::move(data);
    }
  }
  ::close(fd);
  return content;
}

void ServeGitFile(const Store& store, const GitHost& git, const httplib::Request& req,
                  httplib::Response& res) {
  const std::string owner = req.matches[1];
  const std::string name = req.matches[2];
  const std::string rest = req.matches[3];
  auto path = git.FilePath(owner, name, rest);
  std::optional<std::string> content;
  // Both must hold: a plain path inside the repository, and a store that reports Git data for it.
  // The client sees the same 404 for either reason and for a file that cannot be read.
  if (path && store.HasGitData(owner, name)) {
    content = ReadRegularFile(*path);
  }
  if (!content) {
    SendError(res, 404, "not found");
    return;
  }
  std::string type = GitContentType(rest);
  // These are the files that can change under the same name, such as info/refs; no-cache makes a
  // cache ask again before reusing them. Objects and packs get no such header.
  if (type == "text/plain") {
    res.set_header("Cache-Control", "no-cache");
  }
  res.status = 200;
  res.set_content(*content, type);
}

}  // namespace

// Patterns must match the whole path, so "/orgs/([^/]+)" does not also catch "/orgs/x/members".
// Captured groups are read as req.matches[1] and up. The lambdas capture store by reference, which
// means the caller's object and not the local parameter, so they stay valid after this function
// returns. The store and git must live as long as the server does.
void InstallRoutes(httplib::Server& server, Store& store, const GitHost* git, bool log) {
  using Req = const httplib::Request&;
  const std::string api = "/api/v1";

  server.Get(api + "/user", Api(store, [&](Id uid, Req) { return store.GetUser(uid); }));
  server.Patch(api + "/user", ApiWithBody(store, [&](Id uid, Req, const Fields& body) {
                 return store.RenameUser(uid, body);
               }));
  server.Get(api + "/user/orgs", Api(store, [&](Id uid, Req) { return store.ListUserOrgs(uid); }));
  server.Post(api + "/orgs", ApiWithBody(store, [&](Id uid, Req, const Fields& body) {
                return store.CreateOrg(uid, body);
              }));
  server.Get(api + "/orgs/([^/]+)",
             Api(store, [&](Id uid, Req req) { return store.GetOrg(uid, req.matches[1]); }));
  server.Get(api + "/orgs/([^/]+)/members", Api(store, [&](Id uid, Req req) {
               return store.ListOrgMembers(uid, req.matches[1]);
             }));
  // Not used by kavri: lets tests and demos give an organization more members.
  server.Post(api + "/orgs/([^/]+)/members",
              ApiWithBody(store, [&](Id uid, Req req, const Fields& body) {
                return store.AddOrgMember(uid, req.matches[1], body);
              }));
  server.Patch(api + "/orgs/([^/]+)", ApiWithBody(store, [&](Id uid, Req req, const Fields& body) {
                 return store.UpdateOrg(uid, req.matches[1], body);
               }));
  server.Get(api + "/repos", Api(store, [&](Id uid, Req) { return store.ListRepos(uid); }));
  server.Post(api + "/repos", ApiWithBody(store, [&](Id uid, Req, const Fields& body) {
                // No organization is named here; the route below passes one from the path to the
                // same method.
                return store.CreateRepo(uid, std::nullopt, body);
              }));
  server.Post(api + "/orgs/([^/]+)/repos",
              ApiWithBody(store, [&](Id uid, Req req, const Fields& body) {
                return store.CreateRepo(uid, std::string(req.matches[1]), body);
              }));
  server.Get(api + "/repos/([^/]+)/([^/]+)", Api(store, [&](Id uid, Req req) {
               return store.GetRepo(uid, req.matches[1], req.matches[2]);
             }));
  server.Patch(api + "/repos/([^/]+)/([^/]+)",
               ApiWithBody(store, [&](Id uid, Req req, const Fields& body) {
                 return store.UpdateRepo(uid, req.matches[1], req.matches[2], body);
               }));
  // Expects a body like the other writing routes: a fork request needs at least "{}".
  server.Post(api + "/repos/([^/]+)/([^/]+)/forks",
              ApiWithBody(store, [&](Id uid, Req req, const Fields& body) {
                return store.ForkRepo(uid, req.matches[1], req.matches[2], body);
              }));
  server.Delete(api + "/repos/([^/]+)/([^/]+)", Api(store, [&](Id uid, Req req) {
                  return store.DeleteRepo(uid, req.matches[1], req.matches[2]);
                }));
  server.Get(api + "/user/ssh-keys", Api(store, [&](Id uid, Req) { return store.ListKeys(uid); }));
  server.Post(api + "/user/ssh-keys", ApiWithBody(store, [&](Id uid, Req, const Fields& body) {
                return store.AddKey(uid, body);
              }));
  server.Delete(api + "/user/ssh-keys/([^/]+)",
                Api(store, [&](Id uid, Req req) { return store.DeleteKey(uid, req.matches[1]); }));

  if (git != nullptr) {
    // For "/ann/demo.git/info/refs" the groups are "ann", "demo" and "info/refs". The pointer is
    // captured by value. Without this route such a path ends as an ordinary 404 from the error
    // handler.
    server.Get("/([^/]+)/([^/]+)\\.git/(.+)", [&store, git](Req req, httplib::Response& res) {
      ServeGitFile(store, *git, req, res);
    });
  }

  server.set_payload_max_length(kMaxBody);
  // An idle client connection holds up a stop for at most this long.
  server.set_keep_alive_timeout(1);
  // Answers that carry no body of their own yet (unknown paths, a body that is
  // too large) still get a JSON error object.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](Req, httplib::Response& res) {
    // The handler also runs for errors that SendError has already written. Those carry a
    // Content-Type, and leaving them alone keeps their specific message from being replaced by the
    // general text for the status.
    if (res.has_header("Content-Type")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    SendError(res, res.status, StatusText(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([](Req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    // An exception_ptr can only be inspected by throwing it again. Anything not derived from
    // std::exception keeps the default text.
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    SendError(res, 500, "internal error: " + what);
  });
  if (log) {
    server.set_logger([](Req req, const httplib::Response& res) {
      std::string line = req.method + " " + req.path + " " + std::to_string(res.status);
      for (auto& c : line) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // replaced as well, which would spoil UTF-8 paths.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          c = '?';  // a decoded path may hold line breaks
        }
      }
      // Added after the loop, which would turn it into "?". The line then goes out in a single
      // call, so that lines of parallel requests do not mix.
      line += "\n";
      std::fputs(line.c_str(), stderr);
    });
  }
}

}  // namespace kavri::sandbox
