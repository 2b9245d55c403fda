/*
 * Sends each call either to the link of its target system or to the local handler, by the target
 * system id. Create groups the remote systems by how they are reached, makes one RemoteLink for
 * each group and gives every system a route to it. The routes do not change after construction, so
 * calls look them up without a lock.
 */
#include "host/remote/remote_systems.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "hmi/result_codes.h"
#include "host/remote/remote_link.h"

namespace Hmi {
namespace Host {

bool RemoteSystemsAvailable() noexcept {
    return true;
}

namespace {

class RoutedSystems final : public RemoteSystems {
  public:
    // Systems that share a link keep their own settings here, because timeouts and the message
    // bound go with each call.
    struct Route {
        RemoteSettings settings;
        std::shared_ptr<RemoteLink> link;
    };

    RoutedSystems(std::map<std::uint32_t, Route> routes, std::shared_ptr<RpcCallHandler> local)
        : m_routes(std::move(routes)), m_local(std::move(local)) {}
    ~RoutedSystems() override { Stop(); }

    unsigned int HandleCall(const RpcAddress& address, std::uint32_t operationType,
                            std::uint32_t method, const BlobVar& parameters,
                            const BlobVar& metaInfo) override {
        const auto found = m_routes.find(address.TargetSystemId);
        if (found == m_routes.end()) {
            // An id without a route is not a remote one; with no local handler either, the call is
            // refused.
            return m_local != nullptr
                       ? m_local->HandleCall(address, operationType, method, parameters, metaInfo)
                       : HMI_E_WRONG_STATE;
        }
        return found->second.link->Send(address, operationType, method, parameters, metaInfo,
                                        found->second.settings);
    }

    void Stop() override {
        // Runs once for each system, not for each link: two systems on one link stop it twice, and
        // the destructor comes through here again after an explicit Stop. RemoteLink::Stop
        // therefore has to bear being repeated.
        for (auto& entry : m_routes) {
            entry.second.link->Stop();
        }
    }

  private:
    const std::map<std::uint32_t, Route> m_routes;
    const std::shared_ptr<RpcCallHandler> m_local;
};

}  // namespace

std::shared_ptr<RemoteSystems> RemoteSystems::Create(const PlantSettings& settings,
                                                     const std::shared_ptr<RpcLayer>& rpc,
                                                     const std::shared_ptr<RpcCallHandler>& local,
                                                     const EventRaiser& raiseEvent) {
    // Systems at the same endpoint, reached the same way and watched the same way, share one
    // connection.
    using LinkKey = std::tuple<std::string, std::string, std::string, std::string, std::uint32_t,
                               std::uint32_t, std::uint32_t>;
    std::map<LinkKey, std::set<std::uint32_t>> systemsByLink;
    std::map<LinkKey, RemoteSettings> linkSettings;
    for (const SystemSettings& system : settings.systems) {
        if (!system.remote.has_value()) {
            continue;
        }
        const RemoteSettings& remote = *system.remote;
        // The connect timeout, call timeout and message bound are left out of the key: systems
        // that differ only in these can still share a connection.
        const LinkKey key(remote.endpoint, remote.tlsCa, remote.tlsCert, remote.tlsKey,
                          remote.keepaliveMs, remote.keepaliveTimeoutMs,
                          remote.reconnectBackoffMaxMs);
        systemsByLink[key].insert(system.id);
        // emplace keeps the entry of the group's first system, and only the message bound is then
        // raised to the group's largest. With bounds of 1048576 and 4194304 the link is created
        // with 4194304, while each route still passes its own.
        RemoteSettings& shared = linkSettings.emplace(key, remote).first->second;
        shared.maxMessageBytes = std::max(shared.maxMessageBytes, remote.maxMessageBytes);
    }
    if (systemsByLink.empty()) {
        return nullptr;
    }
    std::map<std::uint32_t, RoutedSystems::Route> routes;
    for (auto& entry : systemsByLink) {
        const std::shared_ptr<RemoteLink> link =
            RemoteLink::Create(linkSettings.at(entry.first), entry.second, rpc, raiseEvent);
        for (const std::uint32_t id : entry.second) {
            // The id was collected from these same settings, from a system with a remote part, so
            // both dereferences rely on that.
            routes[id] = RoutedSystems::Route{*settings.FindSystem(id)->remote, link};
        }
    }
    return std::make_shared<RoutedSystems>(std::move(routes), local);
}

}  // namespace Host
}  // namespace Hmi
