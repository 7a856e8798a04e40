#pragma once

#include <memory>
#include <string>
#include <vector>

#include "access/interface/NameService.h"
#include "rpc/address/AddressService.h"

namespace Vorna {

// Codes a name query reports to its observer.
enum ENameServiceCode : int {
  kNameServiceSuccess = 0,
  kNameServiceFailed = 1,
  kNameServiceUnknown = 2,
  kNameServiceUnavailable = 3,
  kNameServiceInternal = 4,
  kNameServiceTimeout = 5,
  kNameServiceWriteFailed = 50,
  kNameServiceBadAnswer = 51,
};

// An address-service or RPC code as the code of a name query.
int ConvertRpcError(int code);

// The name service of the protocol engine: resolves a connection URL with an address service of
// its own.
class CDefaultNameService : public INameService {
 public:
  // Its address service with buffer 102400, time-out 10 s, not direct, connection kind 0.
  CDefaultNameService();
  ~CDefaultNameService() override;
  CDefaultNameService(const CDefaultNameService&) = delete;
  CDefaultNameService& operator=(const CDefaultNameService&) = delete;

  void QueryName(const char* url) override;
  void Update() override;
  void SetObserver(INameServiceObserver* observer) override { m_observer = observer; }

  void OnGetServiceAddress(int result, std::vector<std::string>* addresses);

 private:
  std::unique_ptr<tolvo::rpc::AddressService> m_addressService;
  INameServiceObserver* m_observer = nullptr;
};

}  // namespace Vorna
