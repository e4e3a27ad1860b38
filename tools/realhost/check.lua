-- Run by tools/realhost.sh with ardour7-lua. Environment:
--   QV_EXPECT   the expectations written by `qvhostcheck expect`
--   QV_SESSION  a directory for the headless session (created here)
--   QV_RENDER   the library (a table entry's `library`) to render a signal through
--   QV_VALUES   a file for the parameter values reopen.lua must find in the saved session
--   QV_TEXTS    a file for the values the host's controls left in the integer and
--               choice parameters, whose display texts `qvhostcheck texts` checks
-- Prints one "ok"/"FAIL" line per check and a closing "checks: N passed, N failed".
io.stdout:setvbuf("line")
local expect = dofile(os.getenv("QV_EXPECT"))
local sessionDir = os.getenv("QV_SESSION")
local valuesFile = os.getenv("QV_VALUES")
local renderLibrary = os.getenv("QV_RENDER") or ""
local texts = io.open(os.getenv("QV_TEXTS"), "w")
local passed, failed = 0, 0
local sourceTrack

local function check(ok, what)
  if ok then passed = passed + 1; print("ok    " .. what)
  else failed = failed + 1; print("FAIL  " .. what) end
end

-- The dummy backend's "Sine Wave" device feeds every capture port a sine: the
-- signal that is recorded and then rendered through the library.
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
check(backend ~= nil, "dummy backend available")
backend:set_device_name("Sine Wave")
AudioEngine:set_sample_rate(44100)
check(AudioEngine:start(false) == 0, "audio engine started")
local session = create_session(sessionDir, "qvcheck", 44100)
check(session ~= nil, "session created")

local found = {}
for info in ARDOUR.LuaAPI.list_plugins():iter() do
  if info.type == ARDOUR.PluginType.LXVST then found[info.path] = info end
end

-- A new stereo track. The list the host returns owns it: it is kept for the
-- whole run, since a track taken from a list that was collected dangles.
local trackLists = {}
local function newTrack(name)
  local list = Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
  trackLists[#trackLists + 1] = list
  return list:front()
end

local function sameProgram(label, index, name)
  -- The host lists a VST program as "<index> - <name>".
  return label == name or label == (tostring(index) .. " - " .. name)
end

-- Every integer and choice parameter through the host's own control, as a
-- slider or an automation lane sets it (both hold values in the control's
-- range, which the host takes from the parameter properties): its lowest,
-- middle and highest value. The plug-in must hold the same position of its
-- 0..1 scale, and the control must step through the parameter's values.
local positions = {0, 0.5, 1}
local function checkSteppedParameters(e, proc)
  for _, s in ipairs(e.stepped or {}) do
    local _, _, pd = ARDOUR.LuaAPI.plugin_automation(proc, s.index)
    local control = proc:to_automatable():automation_control(
      Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, s.index), false)
    local faults = {}
    if not (pd.lower == 0 and pd.upper == 1) then faults[#faults + 1] = string.format("range %g..%g", pd.lower, pd.upper) end
    -- The host takes a step over the whole range as no step: a parameter of
    -- two values gets a plain 0..1 control, each half one value.
    local steps = s.values > 2 and s.values or 0
    if pd.rangesteps ~= steps or pd.integer_step or pd.toggled then
      faults[#faults + 1] = string.format("%d steps%s%s", pd.rangesteps, pd.integer_step and ", integer" or "",
                                          pd.toggled and ", a switch" or "")
    end
    local held = {}
    for k, position in ipairs(positions) do
      control:set_value(pd.lower + position * (pd.upper - pd.lower), PBD.GroupControlDisposition.NoGroup)
      local value = ARDOUR.LuaAPI.get_processor_param(proc, s.index, true)
      held[k] = string.format("%.9g", value)
      if value ~= position then faults[#faults + 1] = string.format("at %g the plug-in holds %s", position, held[k]) end
      texts:write(string.format("%s\t%d\t%s\t%s\t%s %s at %g\n", e.file, s.index, held[k], s.texts[k],
                                e.library, s.name, position))
    end
    check(#faults == 0, string.format("%s: %s through the host's control, %d values on 0..1, holds %s%s", e.library,
                                      s.name, s.values, table.concat(held, ", "),
                                      #faults > 0 and ": " .. table.concat(faults, "; ") or ""))
  end
end

for _, e in ipairs(expect) do
  local info = found[e.file]
  check(info ~= nil, e.library .. ": listed by the host")
  if info then
    check(info.name == e.name, string.format("%s: name %q (expected %q)", e.library, info.name, e.name))
    check(info.creator == e.vendor, string.format("%s: vendor %q", e.library, info.creator))
    check(info.unique_id == tostring(e.id), string.format("%s: unique id %s", e.library, info.unique_id))
    check(info.n_inputs:n_audio() == e.inputs and info.n_outputs:n_audio() == e.outputs,
          string.format("%s: %d inputs, %d outputs", e.library, info.n_inputs:n_audio(), info.n_outputs:n_audio()))
    local labels = {}
    for preset in info:get_presets(false):iter() do
      if not preset.user then labels[#labels + 1] = preset.label end
    end
    table.sort(labels, function(a, b) return (tonumber(a:match("^(%d+)")) or 0) < (tonumber(b:match("^(%d+)")) or 0) end)
    local programsOk = #labels == #e.programs
    for i, name in ipairs(e.programs) do programsOk = programsOk and sameProgram(labels[i], i - 1, name) end
    check(programsOk, string.format("%s: %d programs (expected %d)", e.library, #labels, #e.programs))
    local proc = ARDOUR.LuaAPI.new_plugin(Session, info.unique_id, ARDOUR.PluginType.LXVST, "")
    check(not proc:isnil(), e.library .. ": instantiated")
    if not proc:isnil() then
      local plugin = proc:to_insert():plugin(0)
      check(plugin:parameter_count() == e.params,
            string.format("%s: %d parameters (expected %d)", e.library, plugin:parameter_count(), e.params))
      local mismatch = ""
      for i = 0, math.min(plugin:parameter_count(), e.params) - 1 do
        if mismatch == "" and plugin:parameter_label(i) ~= e.paramNames[i + 1] then
          mismatch = string.format(": parameter %d is %q, expected %q", i, plugin:parameter_label(i), e.paramNames[i + 1])
        end
      end
      check(mismatch == "", e.library .. ": parameter names" .. mismatch)
      checkSteppedParameters(e, proc)
    end
  end
end

-- Record a second of the sine through a track that carries the library; the
-- export afterwards (ardour7-export) plays the region back through it.
local target
for _, e in ipairs(expect) do if e.library == renderLibrary then target = e end end
check(target ~= nil and found[target.file] ~= nil, "render library " .. renderLibrary .. " available")
if target and found[target.file] then
  local track = newTrack("render")
  local proc = ARDOUR.LuaAPI.new_plugin(Session, found[target.file].unique_id, ARDOUR.PluginType.LXVST, "")
  check(not proc:isnil() and track:add_processor_by_index(proc, 0, nil, true) == 0, "library inserted on a track")
  track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  sourceTrack = newTrack("source")
  sourceTrack:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  Session:maybe_enable_record(false)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(1200000)
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(400000)
  check(track:playlist():region_list():size() == 1 and sourceTrack:playlist():region_list():size() == 1,
        "one region recorded on each track")
  -- The export renders this snapshot: the two tracks, the render track alone sounding.
  sourceTrack:mute_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  Session:save_state("render", false, false, false, false, false)
  sourceTrack:mute_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
end

-- Every deliverable on a track of its own, fed a copy of what the plain
-- source track recorded. A bounce through the track up to
-- its library renders offline; the samples are read back from the bounced region.
local function readRegion(region)
  local rd = region:to_audioregion():to_readable()
  local frames = rd:readable_length()
  local cmem = ARDOUR.DSP.DspShm(8192)
  local channels = {}
  for c = 0, rd:n_channels() - 1 do
    local samples, pos = {}, 0
    repeat
      local got = rd:read(cmem:to_float(0), pos, 8192, c)
      local d = cmem:to_float(0):array()
      for i = 1, got do samples[pos + i] = d[i] end
      pos = pos + got
    until got < 8192 or pos >= frames
    channels[c + 1] = samples
  end
  return channels
end

local from, to, startPos
local function bounce(track, endpoint, through)
  local region = track:bounce_range(from, to, ARDOUR.InterThreadInfo(), endpoint, through, "")
  return not region:isnil() and readRegion(region) or nil
end

-- The peak of a render, or nil when a sample is not finite.
local function peakOf(render)
  local peak = 0
  for _, samples in ipairs(render) do
    for i = 1, #samples do
      local v = math.abs(samples[i])
      if not (v < math.huge) then return nil end
      if v > peak then peak = v end
    end
  end
  return peak
end

-- Whether `b` is `a` bit for bit (as the host reads floats), `delay` frames
-- later, apart from the first and last `edge` frames.
local function delayedCopy(a, b, delay, edge)
  if #a ~= #b then return false end
  for c = 1, #a do
    if #a[c] ~= #b[c] then return false end
    for i = 1 + edge, #a[c] - delay - edge do
      if b[c][i + delay] ~= a[c][i] then return false end
    end
  end
  return true
end

local function differ(a, b)
  return not delayedCopy(a, b, 0, 0)
end

-- The host fades a region in and out over its first and last 64 frames as it
-- plays it, before any processor: the bypass check leaves those frames out.
local regionFade = 64

local audible = 1e-3  -- peak above -60 dBFS
local function checkRender(e, what, render, shouldSound)
  local peak = render and peakOf(render)
  check(peak ~= nil, string.format("%s: %s rendered, finite", e.library, what))
  if peak and shouldSound then
    check(peak > audible, string.format("%s: %s audible (peak %.5f)", e.library, what, peak))
  end
end

local function parameterValues(proc)
  local values = {}
  for i = 0, proc:to_insert():plugin(0):parameter_count() - 1 do
    values[i + 1] = ARDOUR.LuaAPI.get_processor_param(proc, i, true)
  end
  return values
end

local placed = {}
if sourceTrack then
  local source
  for r in sourceTrack:playlist():region_list():iter() do source = r end
  from, to, startPos = source:position():samples(), (source:position() + source:length()):samples(), source:position()
  for _, e in ipairs(expect) do
    if e.deliverable and found[e.file] then
      local track = newTrack(e.library)
      local proc = ARDOUR.LuaAPI.new_plugin(Session, found[e.file].unique_id, ARDOUR.PluginType.LXVST, "")
      if not proc:isnil() and track:add_processor_by_index(proc, 0, nil, true) == 0 then
        local copy = sourceTrack:bounce_range(from, to, ARDOUR.InterThreadInfo(), sourceTrack:main_outs(), false, "")
        track:playlist():add_region(copy, startPos, 1, false, 0, 0, false)
        local input = readRegion(copy)
        local atDefaults = bounce(track, proc, true)
        checkRender(e, "defaults", atDefaults, e.audibleAtDefaults)
        for _, pair in ipairs(e.values) do ARDOUR.LuaAPI.set_processor_param(proc, pair[1], pair[2]) end
        local withValues = bounce(track, proc, true)
        checkRender(e, "values set by the host", withValues, e.audibleWithValues)
        if e.changesTheSound and atDefaults and withValues then
          check(differ(atDefaults, withValues), e.library .. ": the values set by the host change the sound")
        end
        -- Deactivated, the host passes the input on, delayed by the
        -- library's reported delay where it keeps its latency.
        proc:deactivate()
        ARDOUR.LuaAPI.usleep(50000)  -- the process thread takes the change over
        local passed = bounce(track, proc, true)
        proc:activate()
        check(passed and (delayedCopy(input, passed, 0, regionFade) or delayedCopy(input, passed, e.delay, regionFade)),
              e.library .. ": deactivated, the input bit for bit")
        placed[#placed + 1] = {entry = e, values = parameterValues(proc)}
      else
        check(false, e.library .. ": on a track of its own")
      end
    end
  end
end
Session:save_state("", false, false, false, false, false)
close_session()

-- What the reopening run (reopen.lua) must find: every parameter value.
local saved = io.open(valuesFile, "w")
saved:write("return {\n")
for _, p in ipairs(placed) do
  local texts = {}
  for i, v in ipairs(p.values) do texts[i] = string.format("%.17g", v) end
  saved:write(string.format("  [%q] = {%s},\n", p.entry.library, table.concat(texts, ", ")))
end
saved:write("}\n")
saved:close()
texts:close()
print(string.format("checks: %d passed, %d failed", passed, failed))
