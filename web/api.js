// The one request function for the host's HTTP API. Every failing answer of
// the host is a JSON object {error, code?, authRequired?}; those three
// members become the fields of the ApiError the callers react to.

export class ApiError extends Error {
  constructor(message, { status = 0, code = '', authRequired = false } = {}) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.authRequired = authRequired;
  }

  // The browser must authenticate before it may go on.
  get needsAuth() {
    return this.status === 401 || this.authRequired;
  }

  // A refusal that no retry will change (authentication aside).
  get isClientError() {
    return this.status >= 400 && this.status < 500;
  }
}

// Turns an answer's status and body text into its value, or the error that
// the host's error object describes. An empty body counts as {}.
export function parseApiAnswer(status, ok, text) {
  let value = {};
  if (text !== '') {
    try {
      value = JSON.parse(text);
    } catch {
      throw new ApiError(`Unexpected answer from the PC (HTTP ${status})`, { status });
    }
  }
  if (!ok) {
    const object = value && typeof value === 'object' ? value : {};
    const message = typeof object.error === 'string' && object.error !== '' ? object.error : `HTTP ${status}`;
    throw new ApiError(message, {
      status,
      code: typeof object.code === 'string' ? object.code : '',
      authRequired: object.authRequired === true,
    });
  }
  return value;
}

// api(path, method, body, {timeoutMs, keepalive, signal}): JSON in, JSON
// out. A network failure or a time-out raises an ApiError with status 0.
export async function api(path, method = 'GET', body = undefined, options = {}) {
  const init = { method, cache: 'no-store', credentials: 'same-origin', headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  if (options.keepalive) init.keepalive = true;
  const controller = new AbortController();
  let timer = 0;
  if (options.signal) {
    if (options.signal.aborted) controller.abort();
    else options.signal.addEventListener('abort', () => controller.abort(), { once: true });
  }
  if (options.timeoutMs > 0) timer = setTimeout(() => controller.abort(), options.timeoutMs);
  init.signal = controller.signal;
  let response;
  let text;
  try {
    response = await fetch(path, init);
    text = await response.text();
  } catch (e) {
    throw new ApiError(controller.signal.aborted ? 'The PC did not answer in time' : 'The PC cannot be reached', {
      status: 0,
    });
  } finally {
    if (timer) clearTimeout(timer);
  }
  return parseApiAnswer(response.status, response.ok, text);
}

// Sends a raw body (a file) with extra headers and reads the JSON answer
// like api() does; used by the uploads, which the host reads as a stream.
// onProgress(sentBytes, totalBytes) follows the upload.
export function apiUpload(path, body, headers = {}, { signal, onProgress } = {}) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', path);
    xhr.setRequestHeader('Content-Type', 'application/octet-stream');
    for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value);
    if (onProgress) xhr.upload.onprogress = (e) => onProgress(e.loaded, e.lengthComputable ? e.total : 0);
    xhr.onload = () => {
      try {
        resolve(parseApiAnswer(xhr.status, xhr.status >= 200 && xhr.status < 300, xhr.responseText));
      } catch (e) {
        reject(e);
      }
    };
    xhr.onerror = () => reject(new ApiError('The PC cannot be reached', { status: 0 }));
    xhr.onabort = () => reject(new ApiError('Cancelled', { status: 0, code: 'cancelled' }));
    if (signal) {
      if (signal.aborted) return xhr.onabort();
      signal.addEventListener('abort', () => xhr.abort(), { once: true });
    }
    xhr.send(body);
  });
}

// A header value must be ISO-8859-1; names are sent percent-encoded so that
// any file name survives (the host decodes them).
export function headerSafe(text) {
  return encodeURIComponent(String(text));
}
