#pragma once
// Which Host names the server answers to. A web page whose name an attacker points at this
// machine (DNS rebinding) reaches the server with its own name in Host; refusing unknown names
// keeps a loopback-bound server out of reach of such pages, whatever the CORS policy says.
//
//   HostPolicy policy("127.0.0.1", {"ombrel.example.com"}, "OMBREL_ALLOWED_HOSTS");
//   if (auto detail = policy.refusal(11, {"localhost:8000"})) ...  // answer 400 with *detail
//
// - HTTP/1.1 needs exactly one Host; no version may send two, or one that is not host[:port].
// - Loopback names (localhost, 127.x.x.x, [::1]) and the bound address are always accepted,
//   with any port.
// - `allowed` lists further names, compared without case and port; "*" accepts every name.
// - With an empty list, a server bound to a non-loopback address accepts every name (it is
//   reached by address from the network anyway), and one bound to loopback no further name.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::http {

class HostPolicy {
  public:
    // Throws ServerError for an entry of `allowed` that is not a host name. `setting` is named
    // in the refusal of a foreign name, as the way to admit it.
    HostPolicy(std::string_view bound_address, const std::vector<std::string>& allowed,
               std::string setting);

    // The detail of the 400 answer, or nothing when the request may pass. `version` is 10 or 11;
    // `hosts` holds the value of every Host field line.
    std::optional<std::string> refusal(unsigned version,
                                       std::span<const std::string_view> hosts) const;

  private:
    bool accepts(const std::string& name) const;

    bool any_ = false;
    std::string bound_;  // the bound address as a name, empty when it is a wildcard address
    std::vector<std::string> names_;
    std::string setting_;
};

}  // namespace ombrel::http
