/*
 * Resolves a connection URL into a list of addresses and hands the outcome to an observer.
 * QueryName passes the URL to the address service, whose answer comes back through
 * OnGetServiceAddress, where the code is mapped and the addresses are copied. Instances are made
 * by a factory function that is put into the name service slot during static initialization.
 */
#include "rpc/nameservice/DefaultNameService.h"

#include "access/interface/NameServiceSlot.h"
#include "base/storage/log/Log.h"

namespace Vorna {

namespace {

// The new object belongs to the caller; a null pointer comes back when its allocation fails.
INameService* MakeDefaultNameService() { return new (std::nothrow) CDefaultNameService(); }

// The access layer sits below this module and reaches the name service through its slot, which
// is filled while the library loads.
const bool g_makerRegistered = [] {
  SetNameServiceMaker(&MakeDefaultNameService);
  return true;
}();

}  // namespace

int ConvertRpcError(int code) {
  if (code == 0) return kNameServiceSuccess;
  // Logged first because several codes share one result: -1 and -3 both become kNameServiceFailed,
  // and the observer cannot tell them apart.
  VLOG_ERROR("address ConvertRpcError error:%d", code);
  switch (code) {
    case -1:
    case -3:
    case -5:
    case -9:
    case -11:
      return kNameServiceFailed;
    case -2:
      return kNameServiceTimeout;
    case -4:
      return kNameServiceWriteFailed;
    case -6:
      return kNameServiceUnavailable;
    case -7:
    case -8:
      return kNameServiceBadAnswer;
    case -10:
      return kNameServiceUnknown;
    case -100:
      return kNameServiceInternal;
    default:
      return kNameServiceUnknown;
  }
}

CDefaultNameService::CDefaultNameService()
    : m_addressService(new (std::nothrow) tolvo::rpc::AddressService()) {
  (void)g_makerRegistered;
  if (m_addressService) m_addressService->Init(102400, 10, false, 0);
}

CDefaultNameService::~CDefaultNameService() = default;

void CDefaultNameService::QueryName(const char* url) {
  if (!m_addressService || url == nullptr) return;
  // The callback keeps a bare this, so the object must still exist when the answer arrives.
  const int accepted = m_addressService->GetServiceAddress(
      std::string(url), [this](int result, std::vector<std::string>* addresses) {
        OnGetServiceAddress(result, addresses);
      });
  // A refused query gets no answer of its own: the observer would wait for it for ever.
  if (accepted != 0) OnGetServiceAddress(accepted, nullptr);
}

void CDefaultNameService::Update() {
  if (m_addressService) m_addressService->Update(-1);
}

void CDefaultNameService::OnGetServiceAddress(int result, std::vector<std::string>* addresses) {
  VLOG_INFO("OnGetServiceAddress ret:%d, ip_port_vec:%p, size:%d", result,
            static_cast<void*>(addresses),
            addresses != nullptr ? static_cast<int>(addresses->size()) : 0);
  if (result != 0) VLOG_ERROR("OnGetServiceAddress failed ret:%d", result);
  // Without an observer the result ends in the log.
  if (m_observer == nullptr) return;
  // A failed query is still reported, with an empty list when addresses is null.
  _tagIPCollection collection;
  if (addresses != nullptr) {
    for (const std::string& address : *addresses) {
      VBase::VString text;
      text.assign(address.data(), static_cast<int>(address.size()));
      collection.IPList.Add(text);
    }
  }
  _tagVelResult velResult(ConvertRpcError(result));
  m_observer->OnQueryNameResult(velResult, collection);
}

}  // namespace Vorna
