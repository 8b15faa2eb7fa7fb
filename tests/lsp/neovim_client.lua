-- Drives Neovim's built-in LSP client against `quillproof lsp`, as a user's
-- configuration would (see docs/editors.md), and writes one line per step
-- to $QUILL_RESULT: "ok STEP" or "fail STEP: what went wrong".
--
--   QUILLPROOF=... QUILL_SERVER=http://127.0.0.1:PORT QUILL_DOCUMENT=a.md \
--   QUILL_RESULT=out.txt nvim --headless --clean -u NONE -l? -c 'luafile neovim_client.lua'
--
-- Every wait is bounded (vim.wait with a timeout); nothing sleeps.
local results = {}
local function step(name, ok, detail)
  table.insert(results, (ok and 'ok ' or 'fail ') .. name .. (ok and '' or (': ' .. tostring(detail))))
  return ok
end
local function finish_file()
  local file = io.open(os.getenv('QUILL_RESULT'), 'w')
  file:write(table.concat(results, '\n') .. '\n')
  file:close()
end
local function finish()
  finish_file()
  vim.cmd('qall!')
end

local WAIT = 60000

-- QUILL_MODE=away: with the local server (no QUILL_SERVER), wait for the
-- first diagnostics, then die at once (SIGKILL) as a crashing editor would;
-- the test then looks for processes left behind.
local away = os.getenv('QUILL_MODE') == 'away'

local exit_code

-- QUILL_SNIPPET: the user's init.lua lines (the README's), which start the
-- client themselves when the Markdown buffer opens.
local snippet = os.getenv('QUILL_SNIPPET')

local ok, err = pcall(function()
  if snippet then vim.cmd('luafile ' .. vim.fn.fnameescape(snippet)) end
  vim.cmd('edit ' .. vim.fn.fnameescape(os.getenv('QUILL_DOCUMENT')))
  local buffer = vim.api.nvim_get_current_buf()
  if not step('markdown', vim.bo[buffer].filetype == 'markdown', vim.bo[buffer].filetype) then return end

  local client
  if snippet then
    vim.wait(WAIT, function() return next(vim.lsp.buf_get_clients(buffer)) ~= nil end, 20)
    local _, attached = next(vim.lsp.buf_get_clients(buffer))
    client = attached
    if not step('start', client ~= nil and client.name == 'quillproof', 'no client attached') then return end
  else
    local cmd = { os.getenv('QUILLPROOF'), 'lsp' }
    if os.getenv('QUILL_SERVER') then
      table.insert(cmd, '--server')
      table.insert(cmd, os.getenv('QUILL_SERVER'))
    end
    local client_id = vim.lsp.start_client({
      name = 'quillproof',
      cmd = cmd,
      root_dir = vim.fn.getcwd(),
      init_options = { quillproof = { debounce = 50 } },
      on_exit = function(code) exit_code = code end,
    })
    if not step('start', client_id ~= nil, 'no client') then return end
    vim.lsp.buf_attach_client(buffer, client_id)
    client = vim.lsp.get_client_by_id(client_id)
  end

  local function diagnostics()
    return vim.diagnostic.get(buffer)
  end
  local function find(code)
    for _, d in ipairs(diagnostics()) do
      local c = d.code or (d.user_data and d.user_data.lsp and d.user_data.lsp.code)
      if c and tostring(c):find(code, 1, true) then return d end
    end
  end
  local function line_of(d)
    return vim.api.nvim_buf_get_lines(buffer, d.lnum, d.lnum + 1, false)[1]
  end

  -- Diagnostics at the right place: Neovim turns the server's UTF-16
  -- columns into byte columns of the buffer line, so an emoji before the
  -- mistake and the Markdown markup around it must both be counted right.
  local got = vim.wait(WAIT, function() return find('gn_') ~= nil and find('esp_') ~= nil end, 20)
  if not step('diagnostics', got, vim.inspect(diagnostics())) then return end
  if away then
    finish_file()
    vim.loop.kill(vim.loop.os_getpid(), 9)
  end
  local grammar = find('gn_')
  local chat = line_of(grammar):find('chat', 1, true) - 1
  step('emphasis on the emoji line', grammar.lnum == 2 and grammar.col == chat and grammar.end_col == chat + 4,
       vim.inspect(grammar))
  local spacing = find('esp_')
  local double = line_of(spacing):find('  ', 1, true) - 1
  step('list item position', spacing.lnum == 4 and spacing.col == double and spacing.end_col == double + 2,
       vim.inspect(spacing))

  -- A quick fix from the server, applied as the editor applies it.
  local params = {
    textDocument = { uri = vim.uri_from_bufnr(buffer) },
    range = { start = { line = grammar.lnum, character = 0 }, ['end'] = { line = grammar.lnum, character = 0 } },
    context = { diagnostics = {} },
  }
  local _, utf16 = vim.str_utfindex(line_of(grammar), grammar.col)
  params.range.start.character = utf16
  params.range['end'].character = utf16
  local answer = client.request_sync('textDocument/codeAction', params, WAIT, buffer)
  local actions = answer and answer.result or {}
  local fix
  for _, action in ipairs(actions) do
    if action.edit and not fix then fix = action end
  end
  if not step('code actions', fix ~= nil, vim.inspect(answer)) then return end
  vim.lsp.util.apply_workspace_edit(fix.edit, client.offset_encoding)
  local fixed = vim.api.nvim_buf_get_lines(buffer, grammar.lnum, grammar.lnum + 1, false)[1]
  step('quick fix applied', fixed:find('*chats noirs*', 1, true) ~= nil, fixed)
  -- The edit reaches the server as an incremental change; its fresh check drops the error.
  got = vim.wait(WAIT, function() return find('gn_') == nil and find('esp_') ~= nil end, 20)
  step('diagnostics after the fix', got, vim.inspect(diagnostics()))

  -- Spelling beside grammar: the unknown word of the list item, and "add
  -- this word to the dictionary" run as the editor runs a command.
  local word = find('spelling')
  if not step('spelling', word ~= nil and word.lnum == 5 and word.col == 16, vim.inspect(diagnostics())) then return end
  local _, wordColumn = vim.str_utfindex(line_of(word), word.col)
  local wordParams = {
    textDocument = { uri = vim.uri_from_bufnr(buffer) },
    range = { start = { line = word.lnum, character = wordColumn }, ['end'] = { line = word.lnum, character = wordColumn } },
    context = { diagnostics = {} },
  }
  local wordAnswer = client.request_sync('textDocument/codeAction', wordParams, WAIT, buffer)
  local add
  for _, action in ipairs(wordAnswer and wordAnswer.result or {}) do
    if action.command and action.title:find('dictionnaire', 1, true) then add = action end
  end
  if not step('word added', add ~= nil, vim.inspect(wordAnswer)) then return end
  client.request_sync('workspace/executeCommand', add.command, WAIT, buffer)
  got = vim.wait(WAIT, function() return find('spelling') == nil end, 20)
  local list = io.open(os.getenv('XDG_CONFIG_HOME') .. '/quillproof/dictionary.txt')
  local listed = list and list:read('*a') or ''
  if list then list:close() end
  step('word in the dictionary', got and listed:find('histoir', 1, true) ~= nil, listed)

  -- Settings from the editor: switching the "esp" option off goes through
  -- the configuration store, the checker asks to proofread again, and the
  -- double space is no longer reported.
  client.notify('workspace/didChangeConfiguration',
                { settings = { quillproof = { options = { esp = false } } } })
  got = vim.wait(WAIT, function()
    return find('esp_') == nil and find('apostrophe_') ~= nil and find('nbsp_') ~= nil
  end, 20)
  step('settings change', got, vim.inspect(diagnostics()))

  -- "Fix all", as a key bound to source.fixAll asks for it: the one action of
  -- that kind, its edit applied, and the fresh check of the changed line
  -- leaves nothing.
  local fixParams = {
    textDocument = { uri = vim.uri_from_bufnr(buffer) },
    range = { start = { line = 0, character = 0 }, ['end'] = { line = 0, character = 0 } },
    context = { diagnostics = {}, only = { 'source.fixAll' } },
  }
  local fixAnswer = client.request_sync('textDocument/codeAction', fixParams, WAIT, buffer)
  local offered = fixAnswer and fixAnswer.result or {}
  if not step('fix all offered', #offered == 1 and offered[1].kind == 'source.fixAll',
              vim.inspect(fixAnswer)) then return end
  vim.lsp.util.apply_workspace_edit(offered[1].edit, client.offset_encoding)
  local last = vim.api.nvim_buf_get_lines(buffer, 6, 7, false)[1]
  step('fix all applied', last == '- C\226\128\153est fini\194\160!', last)
  got = vim.wait(WAIT, function() return #diagnostics() == 0 end, 20)
  step('diagnostics after fix all', got, vim.inspect(diagnostics()))

  -- A clean end: shutdown and exit, the server process gone.
  client.stop()
  if snippet then
    -- The user's lines set no on_exit: stopped is all there is to see.
    step('stopped', vim.wait(WAIT, function() return client.is_stopped() end, 20), 'still running')
  else
    got = vim.wait(WAIT, function() return client.is_stopped() and exit_code ~= nil end, 20)
    -- 0 after shutdown and exit (a sanitizer's report would make it another).
    step('stopped', got and exit_code == 0, 'exit code ' .. tostring(exit_code))
  end
end)
if not ok then step('script', false, err) end
finish()
