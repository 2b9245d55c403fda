// ContextRegistry: the objects of one proxy that wait for answers (its requests, or its
// subscriptions), by context id. The objects carry their own link, so registering allocates
// nothing; they are spread over shards by context id, each shard with a lock of its own, so that
// threads working on different requests do not wait for each other.
//
// The registry adds no reference of its own and never calls an operation of a stored object
// while a lock is held, except AddRef: cancellations end in Remove on the same registry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hmi/annotated_mutex.h"
#include "hmi/multi_object.h"

namespace Hmi {

template <class Object>
class ContextRegistry {
  public:
    ContextRegistry() = default;
    ContextRegistry(const ContextRegistry&) = delete;
    ContextRegistry& operator=(const ContextRegistry&) = delete;

    // False for null, for an object whose context id is registered already, and for an object
    // that another registry holds (it has one link).
    bool Add(Object* object) {
        if (object == nullptr) {
            return false;
        }
        const std::uint32_t contextId = object->GetContextId();
        Shard& shard = ShardOf(contextId);
        LockGuard guard(shard.lock);
        if (FindLocked(shard, contextId) != nullptr) {
            return false;
        }
        const void* none = nullptr;
        if (!object->m_registry.compare_exchange_strong(none, this)) {
            return false;
        }
        object->m_registryId = contextId;
        object->m_registryNext = shard.head;
        shard.head = object;
        return true;
    }

    // Only that very object: another one under the same id stays registered.
    void Remove(Object* object) {
        if (object == nullptr) {
            return;
        }
        Shard& shard = ShardOf(object->GetContextId());
        LockGuard guard(shard.lock);
        ORTAProxyMultiObjectBase** link = &shard.head;
        while (*link != nullptr && *link != object) {
            link = &(*link)->m_registryNext;
        }
        if (*link == nullptr) {
            return;
        }
        *link = object->m_registryNext;
        object->m_registryNext = nullptr;
        object->m_registry.store(nullptr);
    }

    bool Contains(std::uint32_t contextId) {
        Shard& shard = ShardOf(contextId);
        LockGuard guard(shard.lock);
        return FindLocked(shard, contextId) != nullptr;
    }

    // The registered object with one reference added (the finder releases it), or null.
    Object* Find(std::uint32_t contextId) {
        Shard& shard = ShardOf(contextId);
        LockGuard guard(shard.lock);
        Object* found = FindLocked(shard, contextId);
        // Counted before the lock goes, so an object that ends on another thread stays alive
        // for the finder.
        if (found != nullptr) {
            found->AddRef();
        }
        return found;
    }

    // Every registered object with one reference added each; the caller works on them after
    // the locks are released and releases each one.
    std::vector<Object*> Snapshot() {
        std::vector<Object*> objects;
        for (Shard& shard : m_shards) {
            LockGuard guard(shard.lock);
            for (ORTAProxyMultiObjectBase* at = shard.head; at != nullptr;
                 at = at->m_registryNext) {
                objects.push_back(static_cast<Object*>(at));
                at->AddRef();
            }
        }
        return objects;
    }

    std::size_t Count() {
        std::size_t count = 0;
        for (Shard& shard : m_shards) {
            LockGuard guard(shard.lock);
            for (ORTAProxyMultiObjectBase* at = shard.head; at != nullptr;
                 at = at->m_registryNext) {
                ++count;
            }
        }
        return count;
    }

  private:
    // Context ids are drawn in sequence, so consecutive requests land in different shards.
    static constexpr std::size_t kShards = 16;

    // One cache line each, so that the shards' locks do not share one. The links of the objects
    // in a shard's list (m_registryNext) are read and written under its lock as well.
    struct alignas(64) Shard {
        Mutex lock;
        ORTAProxyMultiObjectBase* head HMI_GUARDED_BY(lock) = nullptr;
    };

    Shard& ShardOf(std::uint32_t contextId) noexcept { return m_shards[contextId % kShards]; }

    static Object* FindLocked(const Shard& shard, std::uint32_t contextId)
        HMI_REQUIRES(shard.lock) {
        for (ORTAProxyMultiObjectBase* at = shard.head; at != nullptr; at = at->m_registryNext) {
            if (at->m_registryId == contextId) {
                return static_cast<Object*>(at);
            }
        }
        return nullptr;
    }

    std::array<Shard, kShards> m_shards;
};

}  // namespace Hmi
