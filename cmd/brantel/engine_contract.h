#pragma once
// The shared contract under the engine's own names: the request and answer records and
// their JSON description (contract/nfe_records.h, contract/json_record.h) are
// brantel::PrepareNFeRequest and so on inside the engine.
#include "contract/json_record.h"
#include "contract/nfe_records.h"
#include "contract/sefaz_records.h"

namespace brantel {

// The record description.
using velmora::contract::decodeRecord;
using velmora::contract::encodeRecord;
using velmora::contract::Field;
using velmora::contract::FieldFlags;
using velmora::contract::FieldList;
using velmora::contract::FieldValue;
using velmora::contract::kNoFlags;
using velmora::contract::kOmitEmpty;
using velmora::contract::RecordDecodeError;
using velmora::contract::RecordKeys;
using velmora::contract::recordKeys;
using velmora::contract::toJson;

// The preparation mode's records.
using velmora::contract::decodePrepareNFeRequest;
using velmora::contract::encodeFields;
using velmora::contract::FiscalDiagnostic;
using velmora::contract::kEngineVersion;
using velmora::contract::kSchemaReference;
using velmora::contract::LocalSignRequest;
using velmora::contract::LocalSignResponse;
using velmora::contract::NFeAddress;
using velmora::contract::NFeDelivery;
using velmora::contract::NFeDuplicate;
using velmora::contract::NFeItemPrepare;
using velmora::contract::NFeParty;
using velmora::contract::NFePayment;
using velmora::contract::NFeTransporter;
using velmora::contract::NFeValues;
using velmora::contract::NFeVolumes;
using velmora::contract::PrepareNFeRequest;
using velmora::contract::PrepareNFeResponse;

// The SEFAZ mode's records.
using velmora::contract::LocalSEFAZRequest;
using velmora::contract::LocalSEFAZResponse;

}  // namespace brantel
