# MIVAK terminal adapter: one action against one ZKTeco terminal through the vendor's
# Standalone SDK (zkemkeeper), answered as one JSON object.
param(
  [Parameter(Mandatory = $true)][string]$Action,
  [Parameter(Mandatory = $true)][string]$Ip,
  [int]$Port = 4370,
  [int]$MachineNo = 1,
  [int]$CommKey = 0,
  [string]$PayloadFile = "",
  [string]$ResultFile = ""
)

$ErrorActionPreference = "Stop"
# The terminal manager hands the communication key over in MIVAK_ZK_COMMKEY, out of sight
# of the other accounts, which can read every command line; -CommKey is for a run by hand.
if (-not [string]::IsNullOrEmpty($env:MIVAK_ZK_COMMKEY)) {
  [int]$parsedKey = 0
  if (-not [int]::TryParse([string]$env:MIVAK_ZK_COMMKEY, [ref]$parsedKey)) {
    [Console]::Error.WriteLine("Cannot convert value to type System.Int32.")
    exit 1
  }
  $CommKey = $parsedKey
}
$script:Connected = $false
$script:KeypadLocked = $false
$script:Enrolling = $false

# ---------------------------------------------------------------- time budget
# The terminal manager kills this run at its deadline; the script stops its own work a
# little earlier so that it can still release the keypad and answer.
function Get-ManagerDeadline([string]$name, $payload) {
  switch ($name) {
    "status" { return 20 } "set-time" { return 18 } "users-fast" { return 75 } "logs" { return 180 }
    "user-biometrics" { return 55 } "clear-card" { return 30 } "enroll-finger" { return 75 }
    "biometrics-batch" { return 180 } "biometric-stats" { return 75 } "clear-cards" { return 120 }
    "upsert-users" { $n = 0; if ($payload -is [array]) { $n = $payload.Count }; return 35 + $n }
    "capture-card" { $s = 0; try { $s = [int]$payload.timeout_seconds } catch {}; if ($s -lt 3) { $s = 3 }; if ($s -gt 30) { $s = 30 }; return $s + 20 }
    default { return 60 }
  }
}
$script:Budget = [System.Diagnostics.Stopwatch]::StartNew()
$script:BudgetMs = 57000
# The work stops a reserve before the manager's deadline (half of it at most, 3 s at most);
# the manager names its deadline in MIVAK_ZK_DEADLINE_MS, a fixed budget may be set in
# MIVAK_ZK_BUDGET_MS.
function Get-BudgetMs([string]$name, $payload) {
  [long]$fixed = -1
  if ([long]::TryParse([string]$env:MIVAK_ZK_BUDGET_MS, [ref]$fixed) -and $fixed -ge 0) { return $fixed }
  [long]$deadline = -1
  if (-not ([long]::TryParse([string]$env:MIVAK_ZK_DEADLINE_MS, [ref]$deadline)) -or $deadline -lt 0) {
    $deadline = (Get-ManagerDeadline $name $payload) * 1000
  }
  return $deadline - [Math]::Min(3000, [Math]::Floor($deadline / 2))
}
function Assert-Budget { if ($script:Budget.ElapsedMilliseconds -ge $script:BudgetMs) { throw "ZK_SDK_TIMEOUT" } }

# ---------------------------------------------------------------- output
function Out-Json($obj) {
  $json = $obj | ConvertTo-Json -Compress -Depth 12
  if (-not [string]::IsNullOrWhiteSpace($ResultFile)) {
    [System.IO.File]::WriteAllText($ResultFile, $json, (New-Object System.Text.UTF8Encoding($false)))
  } else {
    Write-Output $json
  }
  Close-Terminal
  exit 0
}

function Close-Terminal {
  if ($script:Enrolling) { try { [void]$script:zk.CancelOperation() } catch {}; $script:Enrolling = $false }
  if ($script:KeypadLocked) { try { [void]$script:zk.EnableDevice($MachineNo, $true) } catch {}; $script:KeypadLocked = $false }
  if ($script:Connected) { try { $script:zk.Disconnect() } catch {}; $script:Connected = $false }
}

# ---------------------------------------------------------------- value cleaning
function Clean-Text($v) {
  if ($null -eq $v) { return "" }
  $s = [string]$v
  $s = [regex]::Replace($s, "[\u0000-\u001F\u007F-\u009F\uFFFD]", "")
  return $s.Trim()
}
function Clean-Id($v) { return ([regex]::Replace((Clean-Text $v), "\s", "")) }
function Clean-Card($v) {
  $c = Clean-Id $v
  if ($c -eq "" -or $c -eq "0" -or $c -eq "-1" -or $c -eq "-256" -or $c -eq "4294967295" -or $c -eq "4294967040") { return "" }
  [long]$n = 0
  if ([long]::TryParse($c, [ref]$n)) {
    if ($n -lt 0 -and $n -gt -4294967296) { $n = $n + 4294967296 }
    if ($n -le 0 -or $n -eq 4294967295 -or $n -eq 4294967040) { return "" }
    return [string]$n
  }
  return $c
}
function Good-Id([string]$id) {
  if ([string]::IsNullOrWhiteSpace($id) -or $id.Length -gt 40) { return $false }
  return ($id -match "[A-Za-z0-9]" -or $id -match "\p{L}")
}
function Good-NumericId([string]$id) {
  if ([string]::IsNullOrWhiteSpace($id) -or $id.Length -gt 10 -or $id -notmatch "^[0-9]+$") { return $false }
  return ([long]$id -gt 0)
}
# The id as the terminal keeps it: a numeric id is written as a number, so "0012" comes
# back as "12".
function Terminal-Key([string]$id) { if (Good-NumericId $id) { return ([long]$id).ToString() }; return $id }
function Norm-Privilege($p) { try { if ([int]$p -ne 0) { return 3 } } catch { return 3 }; return 0 }

# ---------------------------------------------------------------- SDK
function Get-ZK {
  foreach ($progId in @("zkemkeeper.ZKEM.1", "zkemkeeper.ZKEM", "zkemkeeper.CZKEM")) {
    try { return (New-Object -ComObject $progId) } catch {}
  }
  return $null
}

function Read-Card {
  $card = ""
  try { $s = ""; if ($script:zk.GetStrCardNumber([ref]$s)) { $card = Clean-Card $s } } catch {}
  if ($card -eq "") { try { [int]$n = 0; if ($script:zk.GetCardNumber([ref]$n)) { $card = Clean-Card $n } } catch {} }
  return $card
}

function Get-DeviceUserCount {
  foreach ($item in @(2, 1)) {
    try { [int]$v = 0; if ($script:zk.GetDeviceStatus($MachineNo, $item, [ref]$v) -and $v -gt 0) { return $v } } catch {}
  }
  return 0
}
function Get-StatusNumber([int]$item) {
  try { [int]$v = 0; if ($script:zk.GetDeviceStatus($MachineNo, $item, [ref]$v)) { return $v } } catch {}
  return -1
}

function New-UserRecord($id, $name, $password, $privilege, $enabled, $card, $source) {
  return [ordered]@{ device_user_id = $id; name = $name; password = $password; privilege = [int]$privilege; enabled = [bool]$enabled; card_no = $card; source = $source }
}

function Read-UsersLegacy {
  $rows = @()
  try { if (-not $script:zk.ReadAllUserID($MachineNo)) { return $rows } } catch { return $rows }
  for ($i = 0; $i -lt 4000; $i++) {
    Assert-Budget
    [int]$id = 0; $name = ""; $pw = ""; [int]$priv = 0; [bool]$en = $true
    try { if (-not $script:zk.GetAllUserInfo($MachineNo, [ref]$id, [ref]$name, [ref]$pw, [ref]$priv, [ref]$en)) { break } } catch { break }
    $cid = Clean-Id $id
    if (-not (Good-NumericId $cid)) { continue }
    $rows += (New-UserRecord $cid (Clean-Text $name) $pw $priv $en (Read-Card) "GetAllUserInfo")
  }
  return $rows
}

function Read-UsersSSR {
  $rows = @()
  try { if (-not $script:zk.ReadAllUserID($MachineNo)) { return $rows } } catch { return $rows }
  for ($i = 0; $i -lt 4000; $i++) {
    Assert-Budget
    $id = ""; $name = ""; $pw = ""; [int]$priv = 0; [bool]$en = $true
    try { if (-not $script:zk.SSR_GetAllUserInfo($MachineNo, [ref]$id, [ref]$name, [ref]$pw, [ref]$priv, [ref]$en)) { break } } catch { break }
    $cid = Clean-Id $id
    if (-not (Good-NumericId $cid)) { continue }
    $rows += (New-UserRecord $cid (Clean-Text $name) $pw $priv $en (Read-Card) "SSR_GetAllUserInfo")
  }
  return $rows
}

function Read-ExactUser([string]$rawId) {
  $id = Clean-Id $rawId
  $name = ""; $pw = ""; [int]$priv = 0; [bool]$en = $true; $mode = ""
  if (Good-NumericId $id) {
    try { if ($script:zk.GetUserInfo($MachineNo, [int]$id, [ref]$name, [ref]$pw, [ref]$priv, [ref]$en)) { $mode = "LEGACY" } } catch {}
  }
  if ($mode -eq "" -and $id -ne "") {
    try { if ($script:zk.SSR_GetUserInfo($MachineNo, $id, [ref]$name, [ref]$pw, [ref]$priv, [ref]$en)) { $mode = "SSR" } } catch {}
  }
  if ($mode -eq "") { return $null }
  $r = New-UserRecord $id (Clean-Text $name) $pw $priv $en (Read-Card) ""
  $r.Remove("source"); $r.mode = $mode
  return $r
}

function Read-ExactUserRobust([string]$rawId) {
  $r = Read-ExactUser $rawId
  if ($null -ne $r) { return $r }
  $id = Clean-Id $rawId
  foreach ($list in @((Read-UsersLegacy), (Read-UsersSSR))) {
    foreach ($u in $list) {
      if ($u.device_user_id -eq $id) { $u.password = ""; $u.mode = "ENUM_" + $u.source; $u.Remove("source"); return $u }
    }
  }
  return $null
}

function Read-UsersByEnrollList {
  $rows = @()
  try { if (-not $script:zk.ReadAllUserID($MachineNo)) { return $rows } } catch { return $rows }
  $order = New-Object System.Collections.ArrayList
  $seen = @{}
  for ($i = 0; $i -lt 30000; $i++) {
    Assert-Budget
    $id = ""; [int]$m = 0; [int]$b = 0; [int]$priv = 0; [bool]$en = $true
    try { if (-not $script:zk.GetAllUserID($MachineNo, [ref]$id, [ref]$m, [ref]$b, [ref]$priv, [ref]$en)) { break } } catch { break }
    $cid = Clean-Id $id
    if (-not (Good-Id $cid)) { continue }
    if (-not $seen.ContainsKey($cid)) { [void]$order.Add($cid); $seen[$cid] = @{ privilege = $priv; enabled = $en } }
    elseif ($priv -gt $seen[$cid].privilege) { $seen[$cid].privilege = $priv }
  }
  foreach ($cid in $order) {
    $u = Read-ExactUserRobust $cid
    if ($null -eq $u) { $u = New-UserRecord $cid "" "" $seen[$cid].privilege $seen[$cid].enabled "" "GetAllUserID" }
    else { $u.Remove("mode"); $u.source = "GetAllUserID" }
    $rows += $u
  }
  return $rows
}

function Sort-ById($rows) { return @($rows | Sort-Object { [long]$_.device_user_id }) }

function Read-UsersFast($knownIds) {
  $sw = [System.Diagnostics.Stopwatch]::StartNew()
  $expected = Get-DeviceUserCount
  $byId = @{}
  $legacy = @(Read-UsersLegacy)
  foreach ($r in $legacy) { $byId[$r.device_user_id] = $r }
  $ssr = @(Read-UsersSSR)
  if ($ssr.Count -gt 0 -and ($expected -eq 0 -or $ssr.Count -ge $expected)) {
    $only = @{}
    foreach ($r in $ssr) {
      if ($r.card_no -eq "" -and $byId.ContainsKey($r.device_user_id)) { $r.card_no = $byId[$r.device_user_id].card_no }
      $only[$r.device_user_id] = $r
    }
    $byId = $only
  } else {
    foreach ($r in $ssr) {
      if (-not $byId.ContainsKey($r.device_user_id)) { $byId[$r.device_user_id] = $r; continue }
      $o = $byId[$r.device_user_id]
      if ($o.card_no -eq "") { $o.card_no = $r.card_no }
      if ($o.name -eq "") { $o.name = $r.name }
      if ($r.privilege -gt $o.privilege) { $o.privilege = $r.privilege }
    }
  }
  foreach ($k in @($byId.Keys)) {
    $r = $byId[$k]
    if ($r.name -ne "") { continue }
    $x = Read-ExactUser $k
    if ($null -ne $x) { if ($x.name -ne "") { $r.name = $x.name }; if ($r.card_no -eq "") { $r.card_no = $x.card_no } }
  }
  $recovered = 0
  if ($expected -gt 0 -and $null -ne $knownIds) {
    foreach ($raw in $knownIds) {
      if ($byId.Count -ge $expected) { break }
      $id = Clean-Id $raw
      if (-not (Good-NumericId $id) -or $byId.ContainsKey($id)) { continue }
      $x = Read-ExactUser $id
      if ($null -ne $x) { $byId[$id] = $x; $recovered++ }
    }
  }
  $rows = Sort-ById @($byId.Values)
  return @{ rows = $rows; count = $rows.Count; device_count = $expected; duration_ms = $sw.ElapsedMilliseconds
    mode = "AC800_HIGH_RATE_BROWSE LEGACY=$($legacy.Count) SSR=$($ssr.Count) RECOVERED=$recovered FOUND=$($rows.Count) DEVICE=$expected" }
}

function Read-LogsLegacy {
  $rows = @()
  try { if (-not $script:zk.ReadGeneralLogData($MachineNo)) { return $rows } } catch { return $rows }
  while ($true) {
    Assert-Budget
    [int]$tm = 0; [int]$id = 0; [int]$em = 0; [int]$vm = 0; [int]$io = 0; [int]$y = 0; [int]$mo = 0; [int]$d = 0; [int]$h = 0; [int]$mi = 0
    try { if (-not $script:zk.GetGeneralLogData($MachineNo, [ref]$tm, [ref]$id, [ref]$em, [ref]$vm, [ref]$io, [ref]$y, [ref]$mo, [ref]$d, [ref]$h, [ref]$mi)) { break } } catch { break }
    $cid = Clean-Id $id
    if (-not (Good-NumericId $cid) -or $y -lt 2000 -or $y -gt 2100 -or $mo -lt 1 -or $mo -gt 12 -or $d -lt 1 -or $d -gt 31) { continue }
    $rows += [ordered]@{ device_user_id = $cid; punch_time = ("{0:D4}-{1:D2}-{2:D2} {3:D2}:{4:D2}:00" -f $y, $mo, $d, $h, $mi)
      verify_mode = $vm; inout_mode = $io; work_code = 0; terminal_machine = $tm; enroll_machine = $em; legacy = $true }
  }
  return $rows
}

function Read-LogsSSR {
  $rows = @()
  try { if (-not $script:zk.ReadGeneralLogData($MachineNo)) { return $rows } } catch { return $rows }
  while ($true) {
    Assert-Budget
    $id = ""; [int]$vm = 0; [int]$io = 0; [int]$y = 0; [int]$mo = 0; [int]$d = 0; [int]$h = 0; [int]$mi = 0; [int]$s = 0; [int]$wc = 0
    try { if (-not $script:zk.SSR_GetGeneralLogData($MachineNo, [ref]$id, [ref]$vm, [ref]$io, [ref]$y, [ref]$mo, [ref]$d, [ref]$h, [ref]$mi, [ref]$s, [ref]$wc)) { break } } catch { break }
    $cid = Clean-Id $id
    if (-not (Good-NumericId $cid) -or $y -lt 2000 -or $y -gt 2100 -or $mo -lt 1 -or $mo -gt 12 -or $d -lt 1 -or $d -gt 31) { continue }
    $rows += [ordered]@{ device_user_id = $cid; punch_time = ("{0:D4}-{1:D2}-{2:D2} {3:D2}:{4:D2}:{5:D2}" -f $y, $mo, $d, $h, $mi, $s)
      verify_mode = $vm; inout_mode = $io; work_code = $wc }
  }
  return $rows
}

function Read-Users {
  $expected = Get-DeviceUserCount
  $enrolled = @(Read-UsersByEnrollList); $legacy = @(Read-UsersLegacy); $ssr = @(Read-UsersSSR)
  $byId = @{}
  foreach ($r in @($enrolled + $legacy + $ssr)) {
    if (-not (Good-NumericId $r.device_user_id)) { continue }
    if (-not $byId.ContainsKey($r.device_user_id)) { $byId[$r.device_user_id] = $r; continue }
    $o = $byId[$r.device_user_id]
    if ($o.name -eq "") { $o.name = $r.name }
    if ($o.card_no -eq "") { $o.card_no = $r.card_no }
    if ($r.privilege -gt $o.privilege) { $o.privilege = $r.privilege }
  }
  $logIds = 0
  if ($expected -gt 0 -and $byId.Count -lt $expected) {
    $logs = @(Read-LogsLegacy); if ($logs.Count -eq 0) { $logs = @(Read-LogsSSR) }
    $ids = @($logs | ForEach-Object { $_.device_user_id } | Select-Object -Unique)
    $logIds = $ids.Count
    foreach ($id in $ids) {
      if ($byId.ContainsKey($id)) { continue }
      $x = Read-ExactUser $id
      if ($null -ne $x) { $x.Remove("mode"); $x.source = "LOG_ID_RECOVERY"; $byId[$id] = $x }
    }
  }
  $scanFound = 0; $scanAttempted = 0; $scanMax = 0
  if ($expected -gt 0 -and $byId.Count -lt $expected) {
    $ranges = @(@(1, 2500), @(9000, 16000), @(2501, 8999), @(16001, 25000))
    $highest = 0; foreach ($k in $byId.Keys) { if ([long]$k -gt $highest) { $highest = [long]$k } }
    if ($highest -gt 16000) { $ranges += , @([Math]::Max(1, $highest - 3000), [Math]::Min(50000, $highest + 5000)) }
    $tried = @{}
    foreach ($rg in $ranges) {
      if ($rg[1] -gt $scanMax) { $scanMax = $rg[1] }
      for ($n = $rg[0]; $n -le $rg[1] -and $byId.Count -lt $expected; $n++) {
        $id = [string]$n
        if ($byId.ContainsKey($id) -or $tried.ContainsKey($id)) { continue }
        $tried[$id] = $true; $scanAttempted++
        $x = Read-ExactUser $id
        if ($null -ne $x) { $x.Remove("mode"); $x.source = "NUMERIC_SCAN"; $byId[$id] = $x; $scanFound++ }
      }
      if ($byId.Count -ge $expected) { break }
    }
  }
  $rows = Sort-ById @($byId.Values)
  return @{ rows = $rows; count = $rows.Count; device_count = $expected
    mode = "AC800 SAFE NUMERIC IDs=$($enrolled.Count) LEGACY=$($legacy.Count) SSR=$($ssr.Count) LOGIDS=$logIds SCANFOUND=$scanFound SCANMAX=$scanMax DEVICE=$expected"
    id_count = $enrolled.Count; log_id_count = $logIds; ssr_count = $ssr.Count; legacy_count = $legacy.Count
    scan_found = $scanFound; scan_attempted = $scanAttempted; scan_max = $scanMax; strict_numeric = $true }
}

function Get-AlgorithmVersion { try { $v = ""; if ($script:zk.GetSysOption($MachineNo, "~ZKFPVersion", [ref]$v)) { return (Clean-Text $v) } } catch {}; return "" }

function Read-OneFingerTemplate([string]$id, [int]$finger) {
  $tpl = ""; [int]$len = 0; $ok = $false
  try { $ok = $script:zk.SSR_GetUserTmpStr($MachineNo, $id, $finger, [ref]$tpl, [ref]$len) } catch { $ok = $false }
  if (-not $ok -and (Good-NumericId $id)) {
    try { $ok = $script:zk.GetUserTmpExStr($MachineNo, [int]$id, $finger, [ref]$tpl, [ref]$len) } catch { $ok = $false }
    if (-not $ok) { try { $ok = $script:zk.GetUserTmpStr($MachineNo, [int]$id, $finger, [ref]$tpl, [ref]$len) } catch { $ok = $false } }
  }
  if (-not $ok -or [string]::IsNullOrWhiteSpace($tpl)) { return $null }
  return [ordered]@{ finger_index = $finger; template_data = $tpl; template_length = $len }
}

function Read-FingerTemplates([string]$id) {
  $version = Get-AlgorithmVersion
  $out = @()
  for ($f = 0; $f -le 9; $f++) {
    $t = Read-OneFingerTemplate $id $f
    if ($null -ne $t) { $t.algorithm_version = $version; $out += $t }
  }
  return $out
}

function Read-BiometricIndexMap {
  $map = @{}
  try { if (-not $script:zk.ReadAllUserID($MachineNo)) { return $map } } catch { return $map }
  for ($i = 0; $i -lt 50000; $i++) {
    Assert-Budget
    $id = ""; [int]$m = 0; [int]$b = 0; [int]$priv = 0; [bool]$en = $true
    try { if (-not $script:zk.GetAllUserID($MachineNo, [ref]$id, [ref]$m, [ref]$b, [ref]$priv, [ref]$en)) { break } } catch { break }
    $cid = Clean-Id $id
    if (-not (Good-NumericId $cid) -or $b -lt 0 -or $b -gt 9) { continue }
    if (-not $map.ContainsKey($cid)) { $map[$cid] = New-Object System.Collections.ArrayList }
    if (-not $map[$cid].Contains($b)) { [void]$map[$cid].Add($b) }
  }
  return $map
}

function Set-UserRecord($rec, [string]$card = "__KEEP__", [int]$privilege = -999) {
  $id = Clean-Id $rec.device_user_id
  if (-not (Good-Id $id)) { return $false }
  $p = if ($privilege -ne -999) { $privilege } else { [int]$rec.privilege }
  if ($p -ne 0) { $p = 3 }
  if ($card -ne "__KEEP__") {
    $c = Clean-Card $card
    if ($c -ne "") { try { [void]$script:zk.SetStrCardNumber($c) } catch {} }
    else { try { [void]$script:zk.SetStrCardNumber("") } catch {}; try { [void]$script:zk.SetCardNumber(0) } catch {} }
  } else {
    # A user whose card was not read keeps the card stored on the terminal.
    $c = Clean-Card $rec.card_no
    if ($c -ne "") { try { [void]$script:zk.SetStrCardNumber($c) } catch {} }
  }
  if (Good-NumericId $id) {
    try { if ($script:zk.SetUserInfo($MachineNo, [int]$id, [string]$rec.name, [string]$rec.password, $p, [bool]$rec.enabled)) { return $true } } catch {}
  }
  try { return [bool]$script:zk.SSR_SetUserInfo($MachineNo, $id, [string]$rec.name, [string]$rec.password, $p, [bool]$rec.enabled) } catch { return $false }
}

function Lock-Keypad { try { [void]$script:zk.EnableDevice($MachineNo, $false) } catch {}; $script:KeypadLocked = $true }
function Unlock-Keypad { try { [void]$script:zk.RefreshData($MachineNo) } catch {}; try { [void]$script:zk.EnableDevice($MachineNo, $true) } catch {}; $script:KeypadLocked = $false }

function Read-Payload([bool]$required) {
  if ([string]::IsNullOrWhiteSpace($PayloadFile) -or -not (Test-Path -LiteralPath $PayloadFile)) {
    if ($required) { throw "PAYLOAD_MISSING" }
    return $null
  }
  $text = [System.IO.File]::ReadAllText($PayloadFile)
  if ($required) { try { return ($text | ConvertFrom-Json) } catch { throw "PAYLOAD_INVALID_JSON" } }
  try { return ($text | ConvertFrom-Json) } catch { return $null }
}

function Find-Row($rows, [string]$id) { foreach ($r in $rows) { if ($r.device_user_id -eq $id) { return $r } }; return $null }
function Distinct-Sorted($list) { return @($list | Sort-Object -Unique) }
function Known-Ids($payload) {
  $ids = @()
  if ($null -ne $payload -and $null -ne $payload.device_user_ids) { foreach ($v in $payload.device_user_ids) { $ids += (Clean-Id $v) } }
  return $ids
}

function Wait-ForCard([int]$seconds, [string]$before, [ref]$eventName) {
  $file = Join-Path ([System.IO.Path]::GetTempPath()) ("zk_card_" + [guid]::NewGuid().ToString("N") + ".txt")
  $source = "ZKCARD_" + [guid]::NewGuid().ToString("N")
  $eventName.Value = "POLL"
  try { [void]$script:zk.RegEvent($MachineNo, 65535) } catch {}
  $job = $null
  try {
    $job = Register-ObjectEvent -InputObject $script:zk -EventName OnHIDNum -SourceIdentifier $source -MessageData $file -Action {
      [System.IO.File]::WriteAllText($Event.MessageData, [string]$Event.SourceArgs[0], [System.Text.Encoding]::ASCII) }
    $eventName.Value = "OnHIDNum"
  } catch {
    try {
      $job = Register-ObjectEvent -InputObject $script:zk -EventName OnAttTransactionEx -SourceIdentifier $source -MessageData $file -Action {
        [System.IO.File]::WriteAllText($Event.MessageData, "ATT|" + [string]$Event.SourceArgs[0], [System.Text.Encoding]::ASCII) }
      $eventName.Value = "OnAttTransactionEx"
    } catch {}
  }
  $card = ""
  try {
    $sw = [System.Diagnostics.Stopwatch]::StartNew()
    while ($sw.Elapsed.TotalSeconds -lt $seconds -and $card -eq "") {
      Assert-Budget
      if (Test-Path -LiteralPath $file) {
        $t = [System.IO.File]::ReadAllText($file)
        if (-not $t.StartsWith("ATT|")) { $card = Clean-Card $t }
      }
      if ($card -eq "") { $c = Read-Card; if ($c -ne "" -and $c -ne $before) { $card = $c } }
      if ($card -eq "") { Start-Sleep -Milliseconds 120 }
    }
  } finally {
    try { Unregister-Event -SourceIdentifier $source -ErrorAction SilentlyContinue } catch {}
    if ($null -ne $job) { try { Remove-Job -Job $job -Force -ErrorAction SilentlyContinue } catch {} }
    try { Remove-Item -LiteralPath $file -Force -ErrorAction SilentlyContinue } catch {}
  }
  return $card
}

function Snapshot-Users($payload) {
  $known = @(Known-Ids $payload | Where-Object { Good-NumericId $_ })
  $fast = Read-UsersFast $known
  $snap = @{ rows = $fast.rows; reported = $fast.device_count; browse_ms = $fast.duration_ms }
  if ($fast.device_count -gt 0 -and $fast.rows.Count -lt $fast.device_count) {
    $full = Read-Users
    if ($full.rows.Count -gt $fast.rows.Count) { $snap.rows = $full.rows; $snap.reported = $full.device_count }
  }
  return $snap
}

function Identity([string]$what) {
  $v = ""
  try {
    switch ($what) {
      "serial" { [void]$script:zk.GetSerialNumber($MachineNo, [ref]$v) }
      "product" { [void]$script:zk.GetProductCode($MachineNo, [ref]$v) }
      "firmware" { [void]$script:zk.GetFirmwareVersion($MachineNo, [ref]$v) }
      "platform" { [void]$script:zk.GetPlatform($MachineNo, [ref]$v) }
    }
  } catch { $v = "" }
  return (Clean-Text $v)
}

# ---------------------------------------------------------------- start
$script:zk = Get-ZK
if ($null -eq $script:zk) {
  [Console]::Error.WriteLine("ZKTeco Standalone SDK (zkemkeeper) is not registered. Install/register the vendor SDK used by your attendance software.")
  exit 1
}

$act = $Action.ToLowerInvariant()
try {
  $early = $null; try { $early = Read-Payload $false } catch {}
  $script:BudgetMs = Get-BudgetMs $act $early

  if ($CommKey -gt 0) { try { [void]$script:zk.SetCommPassword($CommKey) } catch {} }
  if (-not $script:zk.Connect_Net($Ip, $Port)) { throw "SDK_CONNECT_FAILED" }
  $script:Connected = $true

  switch ($act) {
    "status" {
      $sw = [System.Diagnostics.Stopwatch]::StartNew()
      $serial = Identity "serial"; $product = Identity "product"; $firmware = Identity "firmware"; $platform = Identity "platform"
      $dt = ""
      try { [int]$y = 0; [int]$mo = 0; [int]$d = 0; [int]$h = 0; [int]$mi = 0; [int]$s = 0
        if ($script:zk.GetDeviceTime($MachineNo, [ref]$y, [ref]$mo, [ref]$d, [ref]$h, [ref]$mi, [ref]$s)) { $dt = "{0:D4}-{1:D2}-{2:D2} {3:D2}:{4:D2}:{5:D2}" -f $y, $mo, $d, $h, $mi, $s } } catch {}
      Out-Json @{ ok = $true; serial_no = $serial; product = $product; firmware = $firmware; platform = $platform; device_time = $dt
        ip = $Ip; port = $Port; machine_no = $MachineNo; user_count = (Get-DeviceUserCount); finger_count = (Get-StatusNumber 3)
        card_count = -1; record_count = (Get-StatusNumber 6); duration_ms = $sw.ElapsedMilliseconds; mode = "AC800_HIGH_RATE_STATUS" }
    }
    "set-time" {
      $p = Read-Payload $true
      $target = Clean-Text $p.target_time
      $t = [datetime]::MinValue
      if (-not [datetime]::TryParseExact($target, "yyyy-MM-dd HH:mm:ss", [System.Globalization.CultureInfo]::InvariantCulture, [System.Globalization.DateTimeStyles]::None, [ref]$t)) { throw "TARGET_TIME_INVALID" }
      $ok = $false
      try { $ok = $script:zk.SetDeviceTime2($MachineNo, $t.Year, $t.Month, $t.Day, $t.Hour, $t.Minute, $t.Second) } catch { $ok = $false }
      if (-not $ok) { throw "SET_DEVICE_TIME2_NOT_SUPPORTED_OR_FAILED" }
      try { [void]$script:zk.RefreshData($MachineNo) } catch {}
      Out-Json @{ ok = $true; device_time = [string]$p.target_time }
    }
    "users-fast" {
      $p = $null; try { $p = Read-Payload $false } catch {}
      $res = Read-UsersFast (Known-Ids $p)
      $named = @($res.rows | Where-Object { -not [string]::IsNullOrWhiteSpace($_.name) }).Count
      Out-Json @{ ok = $true; rows = $res.rows; count = $res.count; named_count = $named; duration_ms = $res.duration_ms; mode = $res.mode
        device_reported_count = $res.device_count; strict_numeric = $true }
    }
    "logs" {
      $sw = [System.Diagnostics.Stopwatch]::StartNew()
      $serial = Identity "serial"; $product = Identity "product"
      $legacy = @(Read-LogsLegacy); $ssr = @(Read-LogsSSR)
      # The legacy read has no seconds: a legacy row of the same user and minute as an SSR
      # row is that punch read twice; the SSR row, with its seconds, is the one kept.
      $ssrMinutes = @{}
      foreach ($r in $ssr) { $ssrMinutes[$r.device_user_id + "|" + $r.punch_time.Substring(0, 16)] = $true }
      $seen = @{}; $rows = @()
      foreach ($r in @($legacy + $ssr)) {
        if ($r.legacy -and $ssrMinutes.ContainsKey($r.device_user_id + "|" + $r.punch_time.Substring(0, 16))) { continue }
        $key = "$($r.device_user_id)|$($r.punch_time)|$($r.verify_mode)|$($r.inout_mode)"
        if ($seen.ContainsKey($key)) { continue }
        $seen[$key] = $true; $rows += $r
      }
      $rows = @($rows | Sort-Object @{ Expression = { $_.punch_time } }, @{ Expression = { $_.device_user_id } })
      Out-Json @{ ok = $true; rows = $rows; count = $rows.Count; record_count = $rows.Count; user_count = (Get-DeviceUserCount)
        serial_no = $serial; product = $product; duration_ms = $sw.ElapsedMilliseconds
        mode = "AC800_HIGH_RATE_LOGS_MERGED LEGACY=$($legacy.Count) SSR=$($ssr.Count) UNIQUE=$($rows.Count)" }
    }
    "upsert-users" {
      $p = @(Read-Payload $true)
      $sw = [System.Diagnostics.Stopwatch]::StartNew()
      $before = Read-UsersFast @()
      $existing = @{}; foreach ($r in $before.rows) { $existing[(Terminal-Key $r.device_user_id)] = $r }
      $written = New-Object System.Collections.ArrayList; $failed = New-Object System.Collections.ArrayList; $updated = 0
      Lock-Keypad
      foreach ($e in $p) {
        $id = Clean-Id $e.device_user_id
        if (-not (Good-NumericId $id)) { $id = Clean-Id $e.employee_code }
        if (-not (Good-NumericId $id)) { [void]$failed.Add($id); continue }
        $old = $existing[(Terminal-Key $id)]
        $card = Clean-Card $e.card_no
        if ($card -eq "" -and $null -ne $old) { $card = Clean-Card $old.card_no }
        $name = ([regex]::Replace((Clean-Text $e.name), "[^\u0020-\u007E]", "")).Trim()
        if ($name -eq "") { $name = "Employee " + $id }
        $rec = New-UserRecord $id $name $(if ($null -ne $old) { $old.password } else { "" }) (Norm-Privilege $e.privilege) $(if ($null -ne $old) { $old.enabled } else { $true }) $card ""
        [void]$written.Add($id)
        if (Set-UserRecord $rec) { $updated++ } else { [void]$failed.Add($id) }
      }
      Unlock-Keypad
      Start-Sleep -Milliseconds 100
      $after = Read-UsersFast @($written)
      $back = @{}; foreach ($r in $after.rows) { $back[(Terminal-Key $r.device_user_id)] = $true }
      $verified = New-Object System.Collections.ArrayList
      foreach ($id in $written) { if ($back.ContainsKey((Terminal-Key $id))) { if (-not $verified.Contains($id)) { [void]$verified.Add($id) } } else { [void]$failed.Add($id) } }
      $failedList = @($failed | Sort-Object -Unique)
      Out-Json @{ ok = ($failedList.Count -eq 0 -and $verified.Count -eq @($written | Select-Object -Unique).Count); updated = $updated
        verified = $verified.Count; verified_ids = @($verified); failed = $failedList; requested = $written.Count
        device_count = $after.device_count; duration_ms = $sw.ElapsedMilliseconds; browse_before_ms = $before.duration_ms
        browse_after_ms = $after.duration_ms; mode = "AC800_HIGH_RATE_UPLOAD_V510" }
    }
    "user-biometrics" {
      $p = Read-Payload $true
      $id = Clean-Id $p.device_user_id
      if (-not (Good-NumericId $id)) { throw "DEVICE_USER_ID_REQUIRED" }
      $sw = [System.Diagnostics.Stopwatch]::StartNew()
      $rec = Find-Row (Read-UsersFast @($id)).rows $id
      $created = $false
      if ($null -eq $rec -and [bool]$p.create_if_missing) {
        $new = New-UserRecord $id (Clean-Text $p.name) "" (Norm-Privilege $p.privilege) $true "" ""
        Lock-Keypad; $ok = Set-UserRecord $new; Unlock-Keypad
        if ($ok) { Start-Sleep -Milliseconds 80; $rec = Find-Row (Read-UsersFast @($id)).rows $id; $created = ($null -ne $rec) }
      }
      if ($null -eq $rec) {
        Out-Json @{ ok = $true; found = $false; created = $false; device_user_id = $id; card_no = ""; card_found = $false; privilege = 0
          enabled = $true; fingers = @(); finger_indices = @(); finger_count = 0; duration_ms = $sw.ElapsedMilliseconds; mode = "AC800_HIGH_RATE_USER" }
      }
      $status = [Math]::Max(0, (Get-StatusNumber 3))
      $fingers = @()
      try { if ($script:zk.ReadAllTemplate($MachineNo)) { $fingers = @(Read-FingerTemplates $id) } } catch {}
      $idx = Distinct-Sorted @($fingers | ForEach-Object { $_.finger_index })
      $card = Clean-Card $rec.card_no
      Out-Json @{ ok = $true; found = $true; created = $created; device_user_id = $id; name = $rec.name; card_no = $card; card_found = ($card -ne "")
        privilege = $rec.privilege; enabled = $rec.enabled; fingers = $fingers; finger_indices = $idx; finger_count = $idx.Count
        device_finger_status = $status; algorithm_version = (Get-AlgorithmVersion); duration_ms = $sw.ElapsedMilliseconds; mode = "AC800_HIGH_RATE_USER" }
    }
    "biometrics-batch" {
      $sw = [System.Diagnostics.Stopwatch]::StartNew()
      $p = $null; try { $p = Read-Payload $false } catch {}
      $snap = Snapshot-Users $p
      $status = [Math]::Max(0, (Get-StatusNumber 3))
      $loaded = $false; try { $loaded = $script:zk.ReadAllTemplate($MachineNo) } catch {}
      $map = Read-BiometricIndexMap
      $version = Get-AlgorithmVersion
      $rows = @(); $cards = 0; $mapped = 0
      foreach ($r in $snap.rows) {
        $idx = @(); if ($map.ContainsKey($r.device_user_id)) { $idx = @($map[$r.device_user_id]) }
        $fingers = @()
        if ($loaded) { $fingers = @(Read-FingerTemplates $r.device_user_id); $idx += @($fingers | ForEach-Object { $_.finger_index }) }
        $idx = Distinct-Sorted $idx
        $card = Clean-Card $r.card_no
        if ($card -eq "") { $x = Read-ExactUserRobust $r.device_user_id; if ($null -ne $x) { $card = Clean-Card $x.card_no } }
        if ($card -ne "") { $cards++ }
        $mapped += $idx.Count
        $rows += [ordered]@{ device_user_id = $r.device_user_id; name = $r.name; card_no = $card; privilege = $r.privilege
          finger_indices = $idx; finger_count = $idx.Count; fingers = $fingers; algorithm_version = $version }
      }
      $users = if ($snap.reported -gt 0) { $snap.reported } else { $snap.rows.Count }
      Out-Json @{ ok = $true; rows = $rows; users = $users; cards = $cards; fingers = [Math]::Max($status, $mapped); mapped_fingers = $mapped
        finger_status = $status; records = [Math]::Max(0, (Get-StatusNumber 6)); serial_no = (Identity "serial"); product = (Identity "product")
        firmware = (Identity "firmware"); platform = (Identity "platform"); browse_duration_ms = $snap.browse_ms; duration_ms = $sw.ElapsedMilliseconds
        mode = "AC800_HIGH_RATE_SNAPSHOT_V526_INDEXMAP_CARD_FALLBACK" }
    }
    "biometric-stats" {
      $sw = [System.Diagnostics.Stopwatch]::StartNew()
      $p = $null; try { $p = Read-Payload $false } catch {}
      $snap = Snapshot-Users $p
      $cards = @($snap.rows | Where-Object { (Clean-Card $_.card_no) -ne "" }).Count
      $status = [Math]::Max(0, (Get-StatusNumber 3))
      $loaded = $false; try { $loaded = $script:zk.ReadAllTemplate($MachineNo) } catch {}
      $map = Read-BiometricIndexMap
      $mapped = 0
      foreach ($r in $snap.rows) {
        if (-not (Good-NumericId $r.device_user_id)) { continue }
        $idx = @(); if ($map.ContainsKey($r.device_user_id)) { $idx = @($map[$r.device_user_id]) }
        if ($loaded) { $idx += @(Read-FingerTemplates $r.device_user_id | ForEach-Object { $_.finger_index }) }
        $mapped += (Distinct-Sorted $idx).Count
      }
      $users = if ($snap.reported -gt 0) { $snap.reported } else { $snap.rows.Count }
      Out-Json @{ ok = $true; users = $users; fingers = [Math]::Max($status, $mapped); mapped_fingers = $mapped; finger_status = $status
        cards = $cards; records = [Math]::Max(0, (Get-StatusNumber 6)); duration_ms = $sw.ElapsedMilliseconds; mode = "AC800_HIGH_RATE_STATS_V526_INDEXMAP" }
    }
    "capture-card" {
      $p = Read-Payload $true
      $sw = [System.Diagnostics.Stopwatch]::StartNew()
      $seconds = 0; try { $seconds = [int]$p.timeout_seconds } catch {}
      if ($seconds -lt 3) { $seconds = 3 }; if ($seconds -gt 30) { $seconds = 30 }
      $id = Clean-Id $p.device_user_id
      if (-not (Good-NumericId $id)) { throw "DEVICE_USER_ID_REQUIRED" }
      $priv = Norm-Privilege $p.privilege
      $rec = Find-Row (Read-UsersFast @($id)).rows $id
      if ($null -eq $rec) {
        $rec = New-UserRecord $id (Clean-Text $p.name) "" $priv $true "" ""
        if (-not (Set-UserRecord $rec)) { throw "CREATE_DEVICE_USER_FAILED" }
        try { [void]$script:zk.RefreshData($MachineNo) } catch {}
      }
      $before = Clean-Card $rec.card_no
      $ev = ""
      $card = Wait-ForCard $seconds $before ([ref]$ev)
      if ($card -ne "") {
        $rec.card_no = $card; $rec.privilege = $priv
        Lock-Keypad; $ok = Set-UserRecord $rec $card; Unlock-Keypad
        if (-not $ok) { throw "CARD_ASSIGN_FAILED" }
        Start-Sleep -Milliseconds 70
        $back = Find-Row (Read-UsersFast @($id)).rows $id
        if ($null -ne $back -and (Clean-Card $back.card_no) -ne "") { $card = Clean-Card $back.card_no }
      }
      Out-Json @{ ok = $true; captured = ($card -ne ""); assigned = ($card -ne ""); card_no = $card; device_user_id = $id
        timeout_seconds = $seconds; event = $ev; duration_ms = $sw.ElapsedMilliseconds; mode = "AC800_HIGH_RATE_CARD_V510" }
    }
    "clear-card" {
      $p = Read-Payload $true
      $id = Clean-Id $p.device_user_id
      if (-not (Good-Id $id)) { throw "DEVICE_USER_ID_REQUIRED" }
      $rec = Read-ExactUserRobust $id
      if ($null -eq $rec) { throw "DEVICE_USER_NOT_FOUND" }
      Lock-Keypad; $ok = Set-UserRecord $rec "" ([int]$rec.privilege); Unlock-Keypad
      Start-Sleep -Milliseconds 250
      $again = Read-ExactUserRobust $id
      $left = if ($null -ne $again) { Clean-Card $again.card_no } else { "" }
      Out-Json @{ ok = ($ok -and $left -eq ""); cleared = ($left -eq ""); device_user_id = $id; card_no = $left }
    }
    "enroll-finger" {
      $p = Read-Payload $true
      $sw = [System.Diagnostics.Stopwatch]::StartNew()
      $seconds = 45; try { $seconds = [int]$p.timeout_seconds } catch {}
      if ($seconds -lt 15) { $seconds = 15 }; if ($seconds -gt 60) { $seconds = 60 }
      $id = Clean-Id $p.device_user_id
      if (-not (Good-NumericId $id)) { throw "DEVICE_USER_ID_REQUIRED" }
      $finger = -1; try { $finger = [int]$p.finger_index } catch {}
      if ($finger -lt 0 -or $finger -gt 9) { throw "FINGER_INDEX_INVALID" }
      $priv = Norm-Privilege $p.privilege
      $rec = Find-Row (Read-UsersFast @($id)).rows $id
      if ($null -eq $rec) {
        $rec = New-UserRecord $id (Clean-Text $p.name) "" $priv $true "" ""
        if (-not (Set-UserRecord $rec)) { throw "CREATE_DEVICE_USER_FAILED" }
        try { [void]$script:zk.RefreshData($MachineNo) } catch {}
      } elseif ([int]$rec.privilege -ne $priv) {
        [void](Set-UserRecord $rec "__KEEP__" $priv); try { [void]$script:zk.RefreshData($MachineNo) } catch {}
      }
      try { [void]$script:zk.CancelOperation() } catch {}
      try { [void]$script:zk.RegEvent($MachineNo, 65535) } catch {}
      $started = $false
      try { $started = $script:zk.StartEnrollEx($id, $finger, 1) } catch { $started = $false }
      if (-not $started -and (Good-NumericId $id)) { try { $started = $script:zk.StartEnroll([int]$id, $finger) } catch { $started = $false } }
      if (-not $started) { throw "FINGER_ENROLL_START_FAILED" }
      # Until the wait is over, every way out cancels the enrolment (Close-Terminal).
      $script:Enrolling = $true
      try { [void]$script:zk.EnableDevice($MachineNo, $true) } catch {}
      $got = $null; $wait = [System.Diagnostics.Stopwatch]::StartNew()
      while ($null -eq $got -and $wait.Elapsed.TotalSeconds -lt $seconds) {
        Assert-Budget
        Start-Sleep -Milliseconds 300
        try { [void]$script:zk.ReadAllTemplate($MachineNo) } catch {}
        $got = Read-OneFingerTemplate $id $finger
      }
      try { [void]$script:zk.CancelOperation() } catch {}; try { [void]$script:zk.RefreshData($MachineNo) } catch {}
      $script:Enrolling = $false
      if ($null -eq $got) { throw "FINGER_ENROLL_TIMEOUT" }
      try { [void]$script:zk.ReadAllTemplate($MachineNo) } catch {}
      $fingers = @(Read-FingerTemplates $id)
      $idx = Distinct-Sorted (@($fingers | ForEach-Object { $_.finger_index }) + @($finger))
      Out-Json @{ ok = $true; enrolled = $true; device_user_id = $id; finger_index = $finger; finger_indices = $idx; finger_count = $idx.Count
        fingers = $fingers; privilege = $priv; duration_ms = $sw.ElapsedMilliseconds; required_scans = 3; mode = "AC800_HIGH_RATE_ENROLL_V510" }
    }
    "clear-cards" {
      $users = Read-Users
      $cleared = @(); $failed = @(); $verified = @()
      Lock-Keypad
      foreach ($r in $users.rows) {
        if ((Clean-Card $r.card_no) -eq "") { continue }
        $rec = Read-ExactUserRobust $r.device_user_id
        if ($null -eq $rec) { $failed += $r.device_user_id; continue }
        if (Set-UserRecord $rec "" ([int]$rec.privilege)) { $cleared += $r.device_user_id } else { $failed += $r.device_user_id }
      }
      Unlock-Keypad
      Start-Sleep -Milliseconds 200
      foreach ($id in $cleared) {
        $again = Read-ExactUserRobust $id
        if ($null -eq $again -or (Clean-Card $again.card_no) -eq "") { $verified += $id } else { $failed += $id }
      }
      Out-Json @{ ok = ($failed.Count -eq 0); cleared = $verified.Count; cleared_ids = $verified; failed = $failed; users_scanned = $users.rows.Count; users_on_terminal = $users.device_count }
    }
    "get-time" {
      [int]$y = 0; [int]$mo = 0; [int]$d = 0; [int]$h = 0; [int]$mi = 0; [int]$s = 0
      if (-not $script:zk.GetDeviceTime($MachineNo, [ref]$y, [ref]$mo, [ref]$d, [ref]$h, [ref]$mi, [ref]$s)) { throw "GET_DEVICE_TIME_FAILED" }
      Out-Json @{ ok = $true; device_time = ("{0:D4}-{1:D2}-{2:D2} {3:D2}:{4:D2}:{5:D2}" -f $y, $mo, $d, $h, $mi, $s) }
    }
    "sync-time" { throw "SYNC_TIME_DISABLED_USE_SET_TIME" }
    "set-ip" {
      $p = Read-Payload $true
      $newIp = Clean-Text $p.new_ip
      if ($newIp -eq "") { throw "NEW_IP_REQUIRED" }
      if (-not $script:zk.SetDeviceIP($MachineNo, $newIp)) { throw "SET_DEVICE_IP_FAILED_OR_NOT_SUPPORTED" }
      Out-Json @{ ok = $true; new_ip = $newIp; reconnect_required = $true }
    }
    "restart" {
      if (-not $script:zk.RestartDevice($MachineNo)) { throw "RESTART_DEVICE_FAILED" }
      Out-Json @{ ok = $true; restarting = $true }
    }
    "users" {
      $res = Read-Users
      $out = @{ ok = $true; rows = $res.rows; count = $res.count; mode = $res.mode; device_reported_count = $res.device_count }
      foreach ($k in @("id_count", "log_id_count", "ssr_count", "legacy_count", "device_count", "scan_found", "scan_attempted", "scan_max", "strict_numeric")) { $out[$k] = $res[$k] }
      Out-Json $out
    }
    "users-seeded" {
      $p = $null; try { $p = Read-Payload $false } catch {}
      $expected = Get-DeviceUserCount
      $byId = @{}; $known = 0
      foreach ($id in (Known-Ids $p)) {
        if (-not (Good-NumericId $id) -or $byId.ContainsKey($id)) { continue }
        $x = Read-ExactUser $id
        if ($null -ne $x) { $x.Remove("mode"); $x.source = "KNOWN_ID_DIRECT"; $byId[$id] = $x; $known++ }
      }
      foreach ($r in @(@(Read-UsersByEnrollList) + @(Read-UsersLegacy) + @(Read-UsersSSR))) {
        if (-not (Good-NumericId $r.device_user_id)) { continue }
        if (-not $byId.ContainsKey($r.device_user_id)) { $byId[$r.device_user_id] = $r; continue }
        $o = $byId[$r.device_user_id]; if ($o.name -eq "") { $o.name = $r.name }; if ($o.card_no -eq "") { $o.card_no = $r.card_no }
      }
      $logs = @(Read-LogsLegacy); if ($logs.Count -eq 0) { $logs = @(Read-LogsSSR) }
      foreach ($l in $logs) {
        if ($byId.ContainsKey($l.device_user_id)) { continue }
        $x = Read-ExactUser $l.device_user_id
        if ($null -ne $x) { $x.Remove("mode"); $x.source = "LOG_ID_DIRECT"; $byId[$l.device_user_id] = $x }
      }
      $rows = Sort-ById @($byId.Values)
      Out-Json @{ ok = $true; rows = $rows; count = $rows.Count; mode = "AC800 SEEDED DIRECT KNOWN=$known FOUND=$($rows.Count) DEVICE=$expected"
        device_reported_count = $expected; strict_numeric = $true }
    }
    "wait-card" {
      $p = $null; try { $p = Read-Payload $false } catch {}
      $seconds = 15; if ($null -ne $p -and $null -ne $p.timeout_seconds) { try { $seconds = [int]$p.timeout_seconds } catch {} }
      if ($seconds -lt 3) { $seconds = 3 }; if ($seconds -gt 30) { $seconds = 30 }
      $id = if ($null -ne $p) { Clean-Id $p.device_user_id } else { "" }
      $before = ""; if (Good-NumericId $id) { $x = Read-ExactUser $id; if ($null -ne $x) { $before = $x.card_no } }
      $ev = ""
      $card = Wait-ForCard $seconds $before ([ref]$ev)
      Out-Json @{ ok = $true; captured = ($card -ne ""); card_no = $card; device_user_id = $id; timeout_seconds = $seconds; event = $ev }
    }
    "delete-user" {
      $p = Read-Payload $true
      $id = Clean-Id $p.device_user_id
      if (-not (Good-Id $id)) { throw "DEVICE_USER_ID_REQUIRED" }
      if ($null -eq (Read-ExactUserRobust $id)) { Out-Json @{ ok = $true; device_user_id = $id; already_absent = $true } }
      $numeric = Good-NumericId $id
      $done = $false
      try { $done = $script:zk.SSR_DeleteEnrollData($MachineNo, $id, 12) } catch {}
      if (-not $done -and $numeric) { try { $done = $script:zk.DeleteEnrollData($MachineNo, [int]$id, $MachineNo, 12) } catch {} }
      if (-not $done) {
        for ($b = 0; $b -le 11; $b++) {
          try { [void]$script:zk.SSR_DeleteEnrollData($MachineNo, $id, $b) } catch {}
          if ($numeric) { try { [void]$script:zk.DeleteEnrollData($MachineNo, [int]$id, $MachineNo, $b) } catch {} }
        }
      }
      try { [void]$script:zk.RefreshData($MachineNo) } catch {}
      Start-Sleep -Milliseconds 150
      $still = $null -ne (Find-Row (Read-Users).rows $id)
      Out-Json @{ ok = (-not $still); device_user_id = $id; still_exists = $still }
    }
    default { throw "UNKNOWN_ACTION" }
  }
} catch {
  $msg = $_.Exception.Message
  Out-Json @{ ok = $false; error = $msg; action = $Action; ip = $Ip; port = $Port }
} finally {
  Close-Terminal
}
